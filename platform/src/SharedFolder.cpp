#include "platform/SharedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "UnnamedFile.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kSharedFileMode = 0660;
constexpr mode_t kSharedFolderMode = 02770;

fs::path FolderOf(const fs::path& file) {
    const fs::path folder = file.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool IsSharedFolder(const fs::path& folder) {
    struct stat info {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_mode & S_ISGID) != 0;
}

std::optional<mode_t> SharedFileMode(const fs::path& folder) {
    if (IsSharedFolder(folder)) {
        return kSharedFileMode;
    }
    return std::nullopt;
}

bool CreateFolders(const fs::path& folder) {
    // The missing folders, outermost first.
    std::vector<fs::path> missing;
    struct stat info {};
    for (fs::path at = folder; !at.empty() && ::stat(at.c_str(), &info) != 0;
         at = at.parent_path()) {
        if (errno != ENOENT) {
            return false;
        }
        missing.insert(missing.begin(), at);
        if (at == at.parent_path()) {
            break;
        }
    }
    for (const fs::path& at : missing) {
        const bool shared = IsSharedFolder(FolderOf(at));
        if (::mkdir(at.c_str(), shared ? 0770 : 0777) != 0) {
            if (errno == EEXIST) {
                continue;  // another process made it meanwhile
            }
            return false;
        }
        if (shared) {
            // mkdir keeps the set-group-id bit and the group of the folder it is made in, but
            // the umask may have taken the group's rights.
            const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                return false;
            }
            const bool moded = ::fchmod(fd, kSharedFolderMode) == 0;
            const int error = errno;
            ::close(fd);
            if (!moded) {
                errno = error;
                return false;
            }
        }
    }
    if (::stat(folder.c_str(), &info) != 0) {
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

int OpenForAppend(const fs::path& file) {
    const bool shared = IsSharedFolder(FolderOf(file));
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC,
                    shared ? kSharedFileMode : 0666);
    if (fd >= 0) {
        if (shared && ::fchmod(fd, kSharedFileMode) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
    if (errno != EEXIST) {
        return -1;
    }
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

bool CreateFileOnce(const fs::path& file, std::string_view content) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0) {
        return true;
    }
    const fs::path folderPath = FolderOf(file);
    const bool shared = IsSharedFolder(folderPath);
    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    const std::string name = file.filename().string();
    detail::UnnamedFile made =
        detail::MakeUnnamedFile(folder, name, shared ? kSharedFileMode : 0666);
    bool ok = made.fd >= 0 && (!shared || ::fchmod(made.fd, kSharedFileMode) == 0) &&
              WriteAll(made.fd, content) && ::fsync(made.fd) == 0;
    if (ok) {
        const int linked = detail::LinkUnnamedFile(made, folder, name);
        // Someone else's copy of the same file is as good as ours.
        ok = linked == 0 || linked == EEXIST;
        errno = linked;
    }
    detail::DropUnnamedFile(made, folder);
    const int error = errno;
    ::close(folder);
    errno = error;
    return ok;
}

}  // namespace platform
