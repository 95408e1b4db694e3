#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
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
// Failures return false or -1 with errno set.
namespace platform {

// A folder is shared when it is set-group-id.
bool IsSharedFolder(const std::filesystem::path& folder);

// The mode of a new file in `folder` when it is shared (0660); nullopt elsewhere.
std::optional<mode_t> SharedFileMode(const std::filesystem::path& folder);

// Creates `folder` and its missing parents; true when it is a folder afterwards.
bool CreateFolders(const std::filesystem::path& folder);

// Opens `file` for appending, creating it when it is missing; -1 on failure.
int OpenForAppend(const std::filesystem::path& file);

// Creates `file` holding `content` unless a file of that name exists; the file appears whole or
// not at all (written without a name, then linked). True when the file is there afterwards.
bool CreateFileOnce(const std::filesystem::path& file, std::string_view content);

}  // namespace platform
