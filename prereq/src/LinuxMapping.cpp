#include "prereq/LinuxMapping.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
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

namespace {

// The folder part of a target path ("." for a bare name).
std::string FolderOf(const std::string& target) {
    const std::size_t slash = target.rfind(kPathSeparator);
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string(1, kPathSeparator) : target.substr(0, slash);
}

// Fills `out` with the bytes of `in`, gives it `mode` and flushes it to the disk.
int FillAndFlush(int in, int out, mode_t mode) {
    int error = CopyBytes(in, out);
    // Permission bits only: set-id bits are not carried over to a copy.
    if (error == 0 && ::fchmod(out, mode & 0777) != 0) {
        error = errno;
    }
    if (error == 0 && ::fsync(out) != 0) {
        error = errno;
    }
    return error;
}

// Flushes a folder's entries, so that a name just linked in survives a power failure.
int FlushFolder(const std::string& folder) {
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) {
        return errno;
    }
    return ::fsync(dir.Get()) == 0 ? 0 : errno;
}

// Links an unnamed file in under `target`; fails with EEXIST rather than replace anything.
int LinkUnnamedFile(int fd, const std::string& target) {
    // Through /proc, which needs no privilege; AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH and is
    // only the way without a mounted /proc.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    const int error = errno;
    if (error == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        return ::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    }
    return error;
}

// The copy through an unnamed file. `unsupported` is set when the folder's file system cannot
// make one, and nothing was done.
int CopyThroughUnnamedFile(int in, mode_t mode, const std::string& folder,
                           const std::string& target, bool& unsupported) {
    Descriptor out(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!out.Valid()) {
        // EISDIR: a kernel that does not know O_TMPFILE took it for a plain folder open.
        unsupported = errno == EOPNOTSUPP || errno == EISDIR;
        return errno;
    }
    if (const int error = FillAndFlush(in, out.Get(), mode); error != 0) {
        return error;  // the file has no name: closing it is all it takes
    }
    if (const int error = LinkUnnamedFile(out.Get(), target); error != 0) {
        return error;
    }
    return FlushFolder(folder);
}

// The copy through a named file in the same folder, for file systems without unnamed files.
int CopyThroughNamedFile(int in, mode_t mode, const std::string& folder,
                         const std::string& target) {
    const std::string part = CopyLeftoverName(target);
    ::unlink(part.c_str());  // what an earlier copy killed part-way left
    Descriptor out(::open(part.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!out.Valid()) {
        return errno;
    }
    int error = FillAndFlush(in, out.Get(), mode);
    if (const int closeError = out.Close(); error == 0) {
        error = closeError;
    }
    if (error == 0 &&
        ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system whose renames cannot refuse to replace: a link can.
            error = ::link(part.c_str(), target.c_str()) == 0 ? 0 : errno;
        }
    }
    ::unlink(part.c_str());  // gone already after a rename
    if (error != 0) {
        return error;
    }
    return FlushFolder(folder);
}

}  // namespace

std::string CopyLeftoverName(const std::string& target) {
    const std::string folder = FolderOf(target);
    const std::size_t slash = target.rfind(kPathSeparator);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + kPathSeparator + "." + name + ".prepstall-part";
}

void RemoveCopyLeftover(const std::string& target) {
    ::unlink(CopyLeftoverName(target).c_str());
}

int CopyWithoutOverwrite(const std::string& source, const std::string& target) {
    int error = 0;
    struct stat info {};
    Descriptor in(OpenFileForReading(source, error, info));
    if (!in.Valid()) {
        return error;
    }
    // Whatever is there already stays, a link to nothing included; the link below would refuse
    // too, but only after the whole copy.
    struct stat existing {};
    if (::fstatat(AT_FDCWD, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    const std::string folder = FolderOf(target);
    bool unsupported = false;
    error = CopyThroughUnnamedFile(in.Get(), info.st_mode, folder, target, unsupported);
    if (unsupported) {
        error = CopyThroughNamedFile(in.Get(), info.st_mode, folder, target);
    }
    return error;
}

int CreateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), kFolderMode) != 0) {
        return errno;
    }
    // The new folder's own entry lives in its parent: without this flush the folder, and with
    // it every file flushed into it later, may be gone after a power failure.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == kPathSeparator) {
        trimmed.pop_back();
    }
    return FlushFolder(FolderOf(trimmed));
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
