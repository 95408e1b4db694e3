#include "UnnamedFile.h"

#include <fcntl.h>
#include <sys/random.h>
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

}  // namespace

UnnamedFile MakeUnnamedFile(int folderFd, const std::string& finalName, mode_t mode) {
    UnnamedFile file;
    if (::access("/proc/self/fd", X_OK) == 0) {
        file.fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (file.fd >= 0) {
            return file;
        }
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        file.temporary = TemporaryName(finalName);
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

int LinkUnnamedFile(UnnamedFile& file, int folderFd, const std::string& finalName) {
    int result = 0;
    if (file.temporary.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
        if (::linkat(AT_FDCWD, self.c_str(), folderFd, finalName.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            result = errno;
        }
    } else {
        if (::linkat(folderFd, file.temporary.c_str(), folderFd, finalName.c_str(), 0) != 0) {
            result = errno;
        }
        ::unlinkat(folderFd, file.temporary.c_str(), 0);
        file.temporary.clear();
    }
    return result;
}

void DropUnnamedFile(UnnamedFile& file, int folderFd) {
    const int error = errno;
    if (file.fd >= 0) {
        ::close(file.fd);
        file.fd = -1;
    }
    if (!file.temporary.empty()) {
        ::unlinkat(folderFd, file.temporary.c_str(), 0);
        file.temporary.clear();
    }
    errno = error;
}

}  // namespace platform::detail
