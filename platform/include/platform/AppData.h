#pragma once

#include <filesystem>

namespace platform {

// Name of the environment variable that relocates the all-users application-data folder (tests,
// the demo, and running without root from the build tree). The packages are built without it.
inline constexpr const char* kAppDataEnvVar = "CHECKSUITE_APPDATA";

// The all-users application-data folder: /var/lib, or $CHECKSUITE_APPDATA when set and not empty in
// a build with test settings.
// The folder is not created here.
std::filesystem::path AllUsersAppDataFolder();

}  // namespace platform
