#pragma once

#include <filesystem>
#include <string>

namespace controls {

inline constexpr const char* kGenericOptionsFile = "GenericOptions.ini";
inline constexpr const char* kDriverOptionsFile = "K300Options.ini";
// The installation folder the prerequisite step seeds; another one can be named for the
// simulated scanner alone (tests, several installations side by side).
inline constexpr const char* kDefaultInstallFolder = "/opt/Tessaro";
inline constexpr const char* kInstallFolderEnvVar = "ZELVARSIM_INSTALL_DIR";

struct OptionFiles {
    std::filesystem::path generic;
    std::filesystem::path driver;
};

std::filesystem::path InstallFolder();
// Where the default option files shipped with the project are found (source tree, then the
// installed copy); empty when neither exists.
std::filesystem::path DefaultsFolder();

// The option files the scanner uses: those of the installation folder when both are there,
// else the ones in "<all-users data>/Tessaro", which are seeded from the shipped defaults
// without overwriting anything already there.
OptionFiles LocateOptionFiles();

// Copies the shipped defaults into `folder` (created as needed), leaving existing files alone. A
// copy appears whole or not at all; in a shared folder it is the group's to change
// (platform/SharedFolder.h). What cannot be done is reported once.
bool SeedOptionFiles(const std::filesystem::path& folder);

// "<all-users data>/Corvellan/Logging"
std::filesystem::path LoggingFolder();

}  // namespace controls
