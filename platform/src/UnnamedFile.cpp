#include "UnnamedFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace platform::detail {

namespace {

// The final name with a random tail, so that what a killed maker leaves behind shows whose it was.
std::string TemporaryName(const std::string& finalName) {
    unsigned long long bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        bits = static_cast<unsigned long long>(::getpid()) * 0x9E3779B97F4A7C15ull ^
               static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&bits));
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, ".new%016llx", bits);
    return finalName + tail;
}

bool ProcAvailable() {
    return ::access("/proc/self/fd", X_OK) == 0;
}

// Whether `name` in the folder is the file open as `fd` (and not a file put there since).
bool NameHolds(int folderFd, const std::string& name, int fd) {
    struct stat named {};
    struct stat own {};
    return ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &own) == 0 && named.st_dev == own.st_dev && named.st_ino == own.st_ino;
}

}  // namespace

UnnamedFile MakeTemporaryFile(int folderFd, const std::string& finalName, mode_t mode) {
    UnnamedFile file;
    for (int attempt = 0; attempt < 16; ++attempt) {
        file.temporary = TemporaryName(finalName);
        // O_EXCL and O_NOFOLLOW: a name someone else took first is never opened, not even
        // through a link.
        file.fd = ::openat(folderFd, file.temporary.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (file.fd >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (file.fd < 0) {
        file.temporary.clear();
    }
    return file;
}

UnnamedFile MakeUnnamedFile(int folderFd, const std::string& finalName, mode_t mode) {
    if (ProcAvailable()) {
        UnnamedFile file;
        file.fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (file.fd >= 0) {
            return file;
        }
    }
    return MakeTemporaryFile(folderFd, finalName, mode);
}

int LinkUnnamedFile(UnnamedFile& file, int folderFd, const std::string& finalName) {
    int result = 0;
    if (file.temporary.empty() || ProcAvailable()) {
        // From the descriptor: whatever has been put under the temporary name meanwhile (the
        // folder may be writable by others), it is our file that gets the name.
        const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
        if (::linkat(AT_FDCWD, self.c_str(), folderFd, finalName.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            result = errno;
        }
    } else if (::linkat(folderFd, file.temporary.c_str(), folderFd, finalName.c_str(), 0) != 0) {
        result = errno;
    } else if (!NameHolds(folderFd, finalName, file.fd)) {
        result = EEXIST;  // what had replaced our temporary name is not ours to claim
    }
    if (!file.temporary.empty()) {
        // Only our own file's temporary name is removed.
        if (NameHolds(folderFd, file.temporary, file.fd)) {
            ::unlinkat(folderFd, file.temporary.c_str(), 0);
        }
        file.temporary.clear();
    }
    return result;
}

void DropUnnamedFile(UnnamedFile& file, int folderFd) {
    const int error = errno;
    if (!file.temporary.empty()) {
        if (NameHolds(folderFd, file.temporary, file.fd)) {
            ::unlinkat(folderFd, file.temporary.c_str(), 0);
        }
        file.temporary.clear();
    }
    if (file.fd >= 0) {
        ::close(file.fd);
        file.fd = -1;
    }
    errno = error;
}

}  // namespace platform::detail
