#include "prereq/LinuxMapping.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/SystemError.h"

extern char** environ;

namespace prereq {

namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

// Owns a descriptor for the early returns below.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now so that a late write error (some file systems report a full disk only here)
    // reaches the caller. Returns 0 or the errno value.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Opens `path` for reading without ever blocking on it (a FIFO would otherwise wait for a writer)
// and makes sure it is a plain file. Returns the descriptor, or -1 with `error` set.
int OpenFileForReading(const std::string& path, int& error, struct stat& info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (::fstat(fd, &info) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return -1;
    }
    return fd;
}

int WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int CopyBytes(int from, int to) {
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        if (const int error = WriteAll(to, buffer.data(), static_cast<std::size_t>(n));
            error != 0) {
            return error;
        }
    }
}

}  // namespace

bool FileOpensForReading(const std::string& path) {
    int error = 0;
    struct stat info {};
    const int fd = OpenFileForReading(path, error, info);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

int CopyWithoutOverwrite(const std::string& source, const std::string& target) {
    int error = 0;
    struct stat info {};
    Descriptor in(OpenFileForReading(source, error, info));
    if (!in.Valid()) {
        return error;
    }
    // Owner-only until complete; the source's bits are given once every byte is in.
    Descriptor out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
    if (!out.Valid()) {
        return errno;
    }
    error = CopyBytes(in.Get(), out.Get());
    // Permission bits only: set-id bits are not carried over to a copy.
    if (error == 0 && ::fchmod(out.Get(), info.st_mode & 0777) != 0) {
        error = errno;
    }
    if (error == 0 && ::fsync(out.Get()) != 0) {
        error = errno;
    }
    if (const int closeError = out.Close(); error == 0) {
        error = closeError;
    }
    if (error != 0) {
        // A partial file would pass the next run's probe and never be replaced.
        ::unlink(target.c_str());
    }
    return error;
}

int CreateFolder(const std::string& path) {
    return ::mkdir(path.c_str(), kFolderMode) == 0 ? 0 : errno;
}

int RunBatchFileAndWait() {
    // The interpreter would start even without the batch file and only then fail on it; check
    // first so that a batch file that is missing or no file is reported as not started.
    int error = 0;
    struct stat info {};
    const int fd = OpenFileForReading(kSetupBatchFile, error, info);
    if (fd < 0) {
        return error;
    }
    ::close(fd);

    char* const argv[] = {const_cast<char*>(kCommandInterpreter),
                          const_cast<char*>(kSetupBatchFile), nullptr};
    pid_t pid = -1;
    if (const int rc = ::posix_spawn(&pid, kCommandInterpreter, nullptr, nullptr, argv, environ);
        rc != 0) {
        return rc;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

std::string ErrorText(int error) {
    return platform::SystemErrorText(error);
}

void ShowFailure(std::string_view caption, int error) {
    platform::Report(caption, ErrorText(error));
}

}  // namespace prereq
