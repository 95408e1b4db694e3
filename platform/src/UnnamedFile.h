#pragma once

#include <sys/types.h>

#include <string>

namespace platform::detail {

// A new file that nobody can open by name until it is linked: made with O_TMPFILE where the
// folder's file system and /proc allow it (the link from /proc needs no privilege), else under a
// random temporary name next to its final one (which a killed maker leaves behind).
struct UnnamedFile {
    int fd = -1;
    std::string temporary;  // empty for an O_TMPFILE file
};

// A file of `mode` (less the umask) in the folder open as `folderFd`; fd -1 with errno set.
UnnamedFile MakeUnnamedFile(int folderFd, const std::string& finalName, mode_t mode);

// A new file under a random temporary name next to `finalName`, opened read-write. The name is
// always a new one: whatever someone else has put under a name we try (a file, a link) is left
// alone and another name is tried. fd -1 with errno set.
UnnamedFile MakeTemporaryFile(int folderFd, const std::string& finalName, mode_t mode);

// Gives the file the name `finalName` in the same folder, never replacing a file of that name,
// and drops its temporary name. 0, or the errno of the failed link (EEXIST: the name is taken,
// also when what the name holds afterwards is not our file). The descriptor stays open.
int LinkUnnamedFile(UnnamedFile& file, int folderFd, const std::string& finalName);

// Closes a file that will not be linked and removes its temporary name.
void DropUnnamedFile(UnnamedFile& file, int folderFd);

}  // namespace platform::detail
