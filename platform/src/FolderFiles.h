#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

// The checked access to files in a folder behind SharedFolder.h and ProfileFile.h: everything is
// done relative to the folder's descriptor, so the folder a file was checked in is the folder it
// is written in.
namespace platform::detail {

class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder of `file` (its parent, "." when it has none); false with errno set.
    bool OpenFolderOf(const std::filesystem::path& file);

    int Fd() const { return fd_; }
    bool Shared() const { return shared_; }  // set-group-id: the group's (SharedFolder.h)
    gid_t Group() const { return group_; }
    // A new file's mode: 0660 in a shared folder (set after creation, whatever the umask), else
    // 0666 less the umask.
    mode_t NewFileMode() const { return shared_ ? 0660 : 0666; }

private:
    int fd_ = -1;
    bool shared_ = false;
    gid_t group_ = 0;
};

// Why a file with this status may not be used in `folder` ("refused, owner ..., group ...,
// mode ...: reasons"); empty when it may.
std::string FileProblem(const struct stat& info, const Folder& folder);

// The refusal of something that is not a regular file.
std::string NotAFile(const struct stat& info);

// Opens the existing file `name` of the folder with `flags` (O_RDONLY, O_WRONLY | O_APPEND ...)
// without following a link or waiting on a FIFO, and checks it on the descriptor. -1 with errno
// set (EPERM for a refused file) and the reason in *why when asked for. A file opened for writing
// that lost its name meanwhile is ENOENT, as if the open had come a moment later.
int OpenChecked(const Folder& folder, const std::string& name, int flags, std::string* why);

// Sets errno to `error` and *why (when asked for) to the system's text; returns -1.
int Fail(int error, std::string* why);
// Sets errno to EPERM and *why (when asked for) to `problem`; returns -1.
int Refuse(std::string problem, std::string* why);

// Clears O_NONBLOCK.
void BlockingAgain(int fd);

}  // namespace platform::detail
