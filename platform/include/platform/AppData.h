#pragma once

#include <filesystem>

namespace platform {

// Name of the environment variable that relocates the all-users application-data folder
// (tests, the demo, and running without root).
inline constexpr const char* kAppDataEnvVar = "CHECKSUITE_APPDATA";

// The all-users application-data folder: $CHECKSUITE_APPDATA when set and not empty, else /var/lib.
// The folder is not created here.
std::filesystem::path AllUsersAppDataFolder();

}  // namespace platform
