#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

// Files and folders in the workstation's shared data folders.
//
// The installation makes the data folders (the logs, the control's option files, the viewer's
// preferences) owned by root and the workstation's group with mode 2770: set-group-id, so all
// that is made in them belongs to the group. What a program makes in such a folder is made
// readable and writable by the group whatever the user's umask (files 0660, folders 2770), so
// every member can append to a log or replace an option file that another member made, and
// nobody outside the group can reach any of it. Elsewhere files and folders get the usual modes
// (0666 and 0777 less the umask).
//
// Any member can put something else under a file's name in such a folder: a symbolic link or a
// hard link to a file of another member, a FIFO, a file that is not the group's. So the files the
// programs keep in their data folders (OpenForAppend, CreateFileOnce, the profile files) are
// opened relative to their folder, never through a link and never waiting on a FIFO, and checked
// on the descriptor that is then used. A file is used only when it is a regular file with one name
// (one link), owned by this user or root, or, in a shared folder, by a member of the folder's
// group, and, in a shared folder, of that group. Anything else is refused: it is not read,
// written or replaced, and its name is left as it is. A refusal is EPERM with a text such as
//   refused, owner bob (uid 1002), group bob (gid 1002), mode 0777: it is a symbolic link; its
//   group is not checkcapture (gid 998)
// which the callers put in their reports after the file's path. The checks hold in any folder,
// shared or not: a member can replace a data folder itself by a link to a folder of his.
//
// Failures return false or -1 with errno set and, when `why` is given, the reason as a text there
// (the refusal, or the system's text for errno).
namespace platform {

// Whether `why`, as these functions and the profile functions give it, is a refusal.
bool IsRefusal(std::string_view why);

// Writes all of `content` to `fd`, again after a short write or an interruption; false with
// errno set when a write fails.
bool WriteAll(int fd, std::string_view content);

// A folder is shared when it is set-group-id.
bool IsSharedFolder(const std::filesystem::path& folder);

// Creates `folder` and its missing parents; true when it is a folder afterwards.
bool CreateFolders(const std::filesystem::path& folder);

// True when `file` is there and passes the checks above; false with errno ENOENT when it is
// missing, EPERM when it is refused.
bool FileUsable(const std::filesystem::path& file, std::string* why = nullptr);

// Opens `file` for appending, creating it when it is missing; -1 on failure. An existing file is
// checked as above.
int OpenForAppend(const std::filesystem::path& file, std::string* why = nullptr);

// Creates `file` holding `content` unless a file of that name exists; the file appears whole and
// flushed to the disk, or not at all (written without a name, then linked). A file made under the
// name meanwhile by another program is as good as ours. True when a file that passes the checks
// is there afterwards.
bool CreateFileOnce(const std::filesystem::path& file, std::string_view content,
                    std::string* why = nullptr);

// Opens `file` to write it anew (a saved copy of a log): created when missing, emptied when it
// exists. The user chose the name; in a shared folder an existing file is checked as above first
// (and emptied only when it passes), elsewhere the name is opened as any program would.
int OpenForSaving(const std::filesystem::path& file, std::string* why = nullptr);

// Writes a copy of the file `from` to `to`, opened with OpenForSaving. Returns false, with the
// reason in *why, when `from` cannot be read or `to` cannot be opened or written, and EEXIST when
// `to` is `from` itself (which is then left as it is).
bool SaveCopy(const std::filesystem::path& from, const std::filesystem::path& to,
              std::string* why = nullptr);

}  // namespace platform
