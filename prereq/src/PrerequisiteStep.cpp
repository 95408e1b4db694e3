#include "prereq/PrerequisiteStep.h"

#include "prereq/LinuxMapping.h"

namespace prereq {

namespace {

constexpr const char* kLibraryCopyCaption = "Error copying file.";
constexpr const char* kFolderCaption = "Could not creat folder c:\\Tessaro.";
constexpr const char* kDriverOptionsCaption = "Error copying file K300Options.ini.";
constexpr const char* kGenericOptionsCaption = "Error copying file GenericOptions.ini.";
constexpr const char* kBatchCaption = "Error running Kevrin Setup.";

// Copies `source` from the current directory to `target` unless the probe finds a file there.
void PlaceFile(const char* source, const std::string& target, const char* caption) {
    // A copy killed part-way on a file system without unnamed files may have left its file.
    RemoveCopyLeftover(target);
    if (FileOpensForReading(target)) {
        return;
    }
    if (const int error = CopyWithoutOverwrite(source, target); error != 0) {
        ShowFailure(caption, error);
    }
}

}  // namespace

StepFolders InstalledFolders() {
    return {kSystemDirectory, kInstallFolder};
}

void RunPrerequisiteStep(const StepFolders& folders) {
    PlaceFile(kRuntimeLibrary, folders.systemDirectory + kPathSeparator + kRuntimeLibrary,
              kLibraryCopyCaption);

    // A folder that is already there is no failure; it is recognised by the system's text.
    if (const int error = CreateFolder(folders.installFolder); error != 0) {
        if (ErrorText(error).find(kExistsText) == std::string::npos) {
            ShowFailure(kFolderCaption, error);
        }
    }

    // Still attempted when the folder could not be created; their own reports say so.
    PlaceFile(kDriverOptionsFile, folders.installFolder + kDriverOptionsFile,
              kDriverOptionsCaption);
    PlaceFile(kGenericOptionsFile, folders.installFolder + kGenericOptionsFile,
              kGenericOptionsCaption);

    if (const int error = RunBatchFileAndWait(); error != 0) {
        ShowFailure(kBatchCaption, error);
    }
}

}  // namespace prereq
