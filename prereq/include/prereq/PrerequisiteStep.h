#pragma once

#include <string>

namespace prereq {

// Where the step puts things. The program always uses InstalledFolders(); tests point the step
// at folders of their own.
struct StepFolders {
    std::string systemDirectory;  // receives the runtime library; no separator at the end
    std::string installFolder;    // receives the option files; ends with the separator
};

// The workstation's folders: kSystemDirectory and kInstallFolder.
StepFolders InstalledFolders();

// Prepares the workstation in its fixed order: the runtime library into the system directory,
// the installation folder, the driver options file and the generic options file into it (each
// only when not there yet; nothing is ever replaced), then the setup batch file, waited for. The
// sources and the batch file come from the current directory. Each failure is reported and the
// next step still runs.
void RunPrerequisiteStep(const StepFolders& folders);

}  // namespace prereq
