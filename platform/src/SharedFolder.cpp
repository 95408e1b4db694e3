#include "platform/SharedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "FolderFiles.h"
#include "UnnamedFile.h"
#include "platform/ObjectAccess.h"
#include "platform/SystemError.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRefused = "refused, ";
constexpr mode_t kSharedFileMode = 0660;
constexpr mode_t kSharedFolderMode = 02770;

// A few rounds cover a file that comes or goes between two steps (another member's program
// making or replacing it).
constexpr int kRounds = 4;

fs::path FolderOf(const fs::path& file) {
    const fs::path folder = file.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

std::string Octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Closes `fd` keeping errno.
void CloseKeepingErrno(int fd) {
    const int error = errno;
    ::close(fd);
    errno = error;
}

}  // namespace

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

namespace detail {

Folder::~Folder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool Folder::OpenFolderOf(const fs::path& file) {
    fd_ = ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        CloseKeepingErrno(fd_);
        fd_ = -1;
        return false;
    }
    shared_ = (info.st_mode & S_ISGID) != 0;
    group_ = info.st_gid;
    return true;
}

namespace {

std::string RefusalText(const struct stat& info, const std::vector<std::string>& reasons) {
    std::string text = std::string(kRefused) + "owner " + DescribeUser(info.st_uid) + ", group " +
                       DescribeGroup(info.st_gid) + ", mode " + Octal(info.st_mode) + ": ";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        text += (i == 0 ? "" : "; ") + reasons[i];
    }
    return text;
}

}  // namespace

std::string NotAFile(const struct stat& info) {
    return RefusalText(info, {"it is not a regular file"});
}

std::string FileProblem(const struct stat& info, const Folder& folder) {
    std::vector<std::string> reasons;
    if (S_ISLNK(info.st_mode)) {
        reasons.emplace_back("it is a symbolic link");
    } else if (!S_ISREG(info.st_mode)) {
        reasons.emplace_back("it is not a regular file");
    } else if (info.st_nlink > 1) {
        // A second name: another user's file linked in under ours. (None: it was replaced or
        // removed since it was opened, which OpenChecked handles.)
        reasons.push_back("it has " + std::to_string(info.st_nlink) + " names (hard links)");
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        if (!folder.Shared()) {
            reasons.emplace_back("it belongs to another user");
        } else if (!UserInGroup(info.st_uid, folder.Group())) {
            reasons.push_back("its owner is neither root nor a member of " +
                              DescribeGroup(folder.Group()));
        }
    }
    if (folder.Shared() && info.st_gid != folder.Group()) {
        reasons.push_back("its group is not " + DescribeGroup(folder.Group()));
    }
    return reasons.empty() ? std::string() : RefusalText(info, reasons);
}

int Fail(int error, std::string* why) {
    if (why != nullptr) {
        *why = SystemErrorText(error);
    }
    errno = error;
    return -1;
}

int Refuse(std::string problem, std::string* why) {
    if (why != nullptr) {
        *why = std::move(problem);
    }
    errno = EPERM;
    return -1;
}

void BlockingAgain(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) {
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
}

int OpenChecked(const Folder& folder, const std::string& name, int flags, std::string* why) {
    const int fd =
        ::openat(folder.Fd(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT) {
            // A link (ELOOP), a FIFO nobody reads (ENXIO), a file we may not open: when what is
            // there would be refused anyway, the report says what it is.
            const int at = ::openat(folder.Fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (at >= 0) {
                struct stat info {};
                std::string problem;
                if (::fstat(at, &info) == 0) {
                    problem = FileProblem(info, folder);
                }
                ::close(at);
                if (!problem.empty()) {
                    return Refuse(std::move(problem), why);
                }
            }
        }
        return Fail(error, why);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(error, why);
    }
    std::string problem = FileProblem(info, folder);
    if (!problem.empty()) {
        ::close(fd);
        return Refuse(std::move(problem), why);
    }
    if (info.st_nlink == 0 && (flags & O_ACCMODE) != O_RDONLY) {
        // Replaced or removed since the open (an option saved meanwhile): what is written now
        // would reach nobody. The caller looks again. (A reader keeps the whole old file.)
        ::close(fd);
        return Fail(ENOENT, why);
    }
    BlockingAgain(fd);  // a regular file: for what it is worth
    return fd;
}

}  // namespace detail

using detail::BlockingAgain;
using detail::Fail;
using detail::Folder;
using detail::NotAFile;
using detail::OpenChecked;

namespace {

bool Failed(int error, std::string* why) {
    Fail(error, why);
    return false;
}

}  // namespace

bool IsRefusal(std::string_view why) {
    return why.starts_with(kRefused);
}

bool IsSharedFolder(const fs::path& folder) {
    struct stat info {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_mode & S_ISGID) != 0;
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
            CloseKeepingErrno(fd);
            if (!moded) {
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

bool FileUsable(const fs::path& file, std::string* why) {
    Folder folder;
    if (!folder.OpenFolderOf(file)) {
        return Failed(errno, why);
    }
    const int fd = OpenChecked(folder, file.filename().string(), O_RDONLY, why);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

int OpenForAppend(const fs::path& file, std::string* why) {
    Folder folder;
    if (!folder.OpenFolderOf(file)) {
        return Fail(errno, why);
    }
    const std::string name = file.filename().string();
    for (int round = 0; round < kRounds; ++round) {
        // O_EXCL does not follow a link either: a dangling one is EEXIST, and refused below.
        const int fd = ::openat(folder.Fd(), name.c_str(),
                                O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                folder.NewFileMode());
        if (fd >= 0) {
            if (folder.Shared() && ::fchmod(fd, kSharedFileMode) != 0) {
                const int error = errno;
                ::close(fd);
                return Fail(error, why);
            }
            return fd;
        }
        if (errno != EEXIST) {
            return Fail(errno, why);
        }
        const int existing = OpenChecked(folder, name, O_WRONLY | O_APPEND, why);
        if (existing >= 0 || errno != ENOENT) {
            return existing;
        }
    }
    return Fail(ENOENT, why);
}

bool CreateFileOnce(const fs::path& file, std::string_view content, std::string* why) {
    Folder folder;
    if (!folder.OpenFolderOf(file)) {
        return Failed(errno, why);
    }
    const std::string name = file.filename().string();
    for (int round = 0; round < kRounds; ++round) {
        const int existing = OpenChecked(folder, name, O_RDONLY, why);
        if (existing >= 0) {
            ::close(existing);
            return true;
        }
        if (errno != ENOENT) {
            return false;  // refused, or not to be reached
        }
        detail::UnnamedFile made = detail::MakeUnnamedFile(folder.Fd(), name, folder.NewFileMode());
        if (made.fd < 0) {
            return Failed(errno, why);
        }
        // On the disk before it has a name: a crash must not leave an empty or half file that
        // every later start then takes for the real one.
        if ((folder.Shared() && ::fchmod(made.fd, kSharedFileMode) != 0) ||
            !WriteAll(made.fd, content) || ::fsync(made.fd) != 0) {
            const int error = errno;
            detail::DropUnnamedFile(made, folder.Fd());
            return Failed(error, why);
        }
        const int linked = detail::LinkUnnamedFile(made, folder.Fd(), name);
        detail::DropUnnamedFile(made, folder.Fd());
        if (linked == 0) {
            ::fsync(folder.Fd());  // the name too
            return true;
        }
        if (linked != EEXIST) {
            return Failed(linked, why);
        }
        // Another program made it meanwhile: its copy is as good as ours, once checked.
    }
    return Failed(EAGAIN, why);
}

namespace {

// OpenForSaving without emptying the file.
int OpenToSave(const fs::path& file, std::string* why) {
    Folder folder;
    if (!folder.OpenFolderOf(file)) {
        return Fail(errno, why);
    }
    const std::string name = file.filename().string();
    if (!folder.Shared()) {
        // The user's own choice, links and all; only what is not a file is refused, so that a
        // FIFO does not hold the program for good.
        const int fd = ::openat(folder.Fd(), name.c_str(),
                                O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
        struct stat info {};
        if ((fd < 0 && errno == ENXIO && ::fstatat(folder.Fd(), name.c_str(), &info, 0) == 0) ||
            (fd >= 0 && ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode))) {
            if (fd >= 0) {
                ::close(fd);
            }
            return detail::Refuse(NotAFile(info), why);
        }
        if (fd < 0) {
            return Fail(errno, why);
        }
        BlockingAgain(fd);
        return fd;
    }
    for (int round = 0; round < kRounds; ++round) {
        const int fd =
            ::openat(folder.Fd(), name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSharedFileMode);
        if (fd >= 0) {
            if (::fchmod(fd, kSharedFileMode) != 0) {
                const int error = errno;
                ::close(fd);
                return Fail(error, why);
            }
            return fd;
        }
        if (errno != EEXIST) {
            return Fail(errno, why);
        }
        // Used only once checked: never through a link, never another user's file.
        const int existing = OpenChecked(folder, name, O_WRONLY, why);
        if (existing >= 0 || errno != ENOENT) {
            return existing;
        }
    }
    return Fail(ENOENT, why);
}

int Emptied(int fd, std::string* why) {
    if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(error, why);
    }
    return fd;
}

}  // namespace

int OpenForSaving(const fs::path& file, std::string* why) {
    return Emptied(OpenToSave(file, why), why);
}

bool SaveCopy(const fs::path& from, const fs::path& to, std::string* why) {
    const int source = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source < 0) {
        return Failed(errno, why);
    }
    struct stat info {};
    if (::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISREG(info.st_mode) ? errno : EINVAL;  // a FIFO would never end
        ::close(source);
        return Failed(error, why);
    }
    int target = OpenToSave(to, why);
    if (target < 0) {
        CloseKeepingErrno(source);
        return false;
    }
    struct stat written {};
    if (::fstat(target, &written) == 0 && written.st_dev == info.st_dev &&
        written.st_ino == info.st_ino) {
        // A copy onto itself would empty the file first.
        ::close(source);
        ::close(target);
        return Failed(EEXIST, why);
    }
    target = Emptied(target, why);
    if (target < 0) {
        CloseKeepingErrno(source);
        return false;
    }
    bool ok = true;
    int error = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            error = errno;
            break;
        }
        if (!WriteAll(target, std::string_view(buffer, static_cast<std::size_t>(got)))) {
            ok = false;
            error = errno;
            break;
        }
    }
    ::close(source);
    if (::close(target) != 0 && ok) {
        ok = false;
        error = errno;
    }
    return ok || Failed(error, why);
}

}  // namespace platform
