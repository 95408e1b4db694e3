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

// Copy without overwrite: `target` must not exist (a symbolic link there counts as existing). The
// bytes of `source` go into a file without a name in the target's folder (O_TMPFILE), which gets
// the source's permission bits, is flushed, and is then linked in under the target's name, which
// never replaces anything; last the folder itself is flushed. So `target` appears whole or not
// at all: a copy that fails, or a process killed or a machine losing power part-way, leaves
// nothing that the next run's probe could take for the file. Where the folder's file system has
// no unnamed files, a named one is used instead (CopyLeftoverName), renamed into place without
// replacing (or linked and removed where renames cannot refuse to replace); a copy killed then
// leaves that file behind until the next copy to the same target, or RemoveCopyLeftover,
// removes it. Returns 0, or the errno value of the first failure.
int CopyWithoutOverwrite(const std::string& source, const std::string& target);

// The name of the file a copy to `target` fills when the folder cannot hold unnamed files: in the
// same folder, hidden, "." + the target's name + ".prepstall-part".
std::string CopyLeftoverName(const std::string& target);

// Removes what a copy to `target` killed part-way may have left under CopyLeftoverName. Errors
// (mostly: there is none) are ignored.
void RemoveCopyLeftover(const std::string& target);

// Create a folder with default security: mkdir with kFolderMode, then its parent folder is
// flushed so that the new entry is on the disk. Returns 0 or the errno value (of the flush too).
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
