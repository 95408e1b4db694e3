#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Scanning controls as plug-ins: every "*.so" file of one folder, the installation's control
// folder, is loaded and asked to register its controls (ControlPlugin.h); the classes it
// registers become known to CZelvar. Nothing else is searched: not the current folder, not the
// library path, not a user's folder.
//
// What is loaded is checked first. A folder or plug-in file is used only when it is owned by root
// or by the user running the program and nobody else may write to it; a file must be a regular
// file (a link is not followed). A file that cannot be opened or loaded, has no entry point, is
// built for another interface or registers nothing is reported and left out; a class id that two
// files register is reported and neither's is used, so no control is picked by chance. None of
// this ends the program: the control it was asked for is then not available, which the capture
// window reports as a failed start-up.
namespace zelvar {

struct PluginProblem {
    std::string file;  // the plug-in or folder it concerns
    std::string reason;
};

struct PluginScan {
    std::vector<std::string> classes;  // class ids registered with CZelvar, in file order
    std::vector<std::string> loaded;   // files that registered at least one class
    std::vector<PluginProblem> problems;
};

// Loads the plug-ins of `folder` once per file and process (a file loaded before is not loaded
// again) and registers their classes. Each problem is also reported (platform::Report).
PluginScan LoadControlPlugins(const std::filesystem::path& folder);

}  // namespace zelvar
