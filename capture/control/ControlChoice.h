#pragma once

#include <filesystem>
#include <string>

// Which control ZelvarFlex hosts. The administrator names it in one configuration file of the
// installation by its class id:
//
//   Control = {6B1F2C7E-9D43-4A58-B0E1-5C3A7D92F184}
//
// Blank lines and lines starting with '#' or ';' are comments. Without the file, or without a
// Control line, the simulated scanner is hosted.
namespace zelvar {

// The simulated scanner's class id: the control hosted when none is chosen.
inline constexpr const char* kDefaultControlClassId = "{6B1F2C7E-9D43-4A58-B0E1-5C3A7D92F184}";

struct ControlChoice {
    bool ok = false;      // false: the file is there but could not be read or is not valid
    bool chosen = false;  // a Control line was found
    std::string classId;  // the chosen class, or the default one
    std::string problem;  // why not ok
};

ControlChoice ReadControlChoice(const std::filesystem::path& configFile);

// The control folder and the configuration file this build uses (set when it is configured:
// the installation's, or the build tree's for a program run from there).
std::filesystem::path InstalledControlFolder();
std::filesystem::path InstalledControlConfig();

// Loads the controls of the installation's folder, reads the choice and returns the class id to
// create, empty when the chosen one cannot be had. Every problem is reported
// (platform::Report), so the reason is on standard error and in the window's notice.
std::string ResolveHostedControl(const std::filesystem::path& folder,
                                 const std::filesystem::path& configFile);

}  // namespace zelvar
