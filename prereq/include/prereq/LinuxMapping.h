#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Every platform choice of the prerequisite step lives here: the folders, the names, and what
// each file and process operation of the original workstation procedure becomes on Linux.
namespace prereq {

// The system directory that receives the runtime library: where locally installed shared
// libraries go.
inline constexpr const char* kSystemDirectory = "/usr/local/lib";
// The installation folder. It ends with the separator because the option files' targets are
// formed by appending their names to it.
inline constexpr const char* kInstallFolder = "/opt/Tessaro/";
// Joins the system directory and the library name.
inline constexpr char kPathSeparator = '/';
// The runtime library, taken from the current directory under its original name.
inline constexpr const char* kRuntimeLibrary = "Atl71.dll";
// The scanner model's driver options file, from the current directory.
inline constexpr const char* kDriverOptionsFile = "K300Options.ini";
// The generic options file, from the current directory.
inline constexpr const char* kGenericOptionsFile = "GenericOptions.ini";
// The setup batch file, named with "./" so that no shell looks for it along PATH.
inline constexpr const char* kSetupBatchFile = "./KevrinSetup.bat";
// The command interpreter that runs the batch file, by its full path: PATH is never searched.
inline constexpr const char* kCommandInterpreter = "/bin/sh";
// "Default security" for the new folder: the owner writes, everyone reads and enters (the
// umask still applies, as it does to every folder a user creates).
inline constexpr mode_t kFolderMode = 0755;
// The word by which the system's text for "already there" (EEXIST) is recognised. It is English;
// in another language the text may lack it and the folder is then reported on every run.
inline constexpr std::string_view kExistsText = "exists";

// Probe: true when `path` opens for reading as a file. A folder or other non-file in the way
// counts as absent, so the copy that follows fails on it and is reported.
bool FileOpensForReading(const std::string& path);

// Copy without overwrite: `target` is created exclusively (it must not exist, and a symbolic link
// there counts as existing), filled with the bytes of `source` and given the source's permission
// bits. A copy that fails after creating `target` removes it, so no partial file is ever left.
// Returns 0, or the errno value of the first failure.
int CopyWithoutOverwrite(const std::string& source, const std::string& target);

// Create a folder with default security: mkdir with kFolderMode. Returns 0 or the errno value.
int CreateFolder(const std::string& path);

// Start the batch file and wait: kSetupBatchFile from the current directory is run by
// kCommandInterpreter, inheriting the environment, the current directory and every descriptor
// not marked close-on-exec, and waited for without a time limit; its exit status is not looked
// at. Returns 0 once it has ended, or the errno value why it could not be started (among them a
// batch file that is missing or not a file).
int RunBatchFileAndWait();

// The system's text for an error: strerror in the user's language.
std::string ErrorText(int error);

// The message box with a caption and the system's text: one line "<caption>: <text>" on
// standard error. Nothing waits for a user.
void ShowFailure(std::string_view caption, int error);

}  // namespace prereq
