/*
 * Gives a test process a mount namespace of its own, plus the mount operations tests run inside
 * it. Each operation reports failure as false and, when `why` is given, a message built from
 * errno. EnterPrivateMountNamespace has to run first, because it is what keeps MountTmpfs,
 * MakeReadOnly and Unmount from reaching the machine's mounts. FillUp then lets a test run the
 * file system under a path out of space, for example a small tmpfs from MountTmpfs.
 */
#include "testsupport/PrivateMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change it. It always returns false, so callers can return its result directly.
bool Failed(const std::string& what, std::string* why) {
    if (why != nullptr) {
        *why = what + ": " + std::strerror(errno);
    }
    return false;
}

bool WriteText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A single write: a short write counts as failure just as an error does.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

bool EnterPrivateMountNamespace(std::string* why) {
    // Root can unshare the mount namespace directly. Any other user first needs a user namespace,
    // which grants the capability over the new mount namespace.
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            return Failed("unshare(CLONE_NEWNS)", why);
        }
    } else {
        // Root of a user namespace of our own, mapped to ourselves.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return Failed("unshare(CLONE_NEWUSER | CLONE_NEWNS)", why);
        }
        // "deny" must be written to setgroups before gid_map, or an unprivileged process may not
        // write gid_map. Each map line "0 <id> 1" maps one id, 0 inside, to the caller's id
        // outside; uid 1000 gives "0 1000 1".
        if (!WriteText("/proc/self/setgroups", "deny") ||
            !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return Failed("mapping the user namespace", why);
        }
    }
    // Nothing mounted here may reach the machine's mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Failed("making / private", why);
    }
    return true;
}

bool MountTmpfs(const std::filesystem::path& folder, const std::string& options, std::string* why) {
    // MS_NOSUID and MS_NODEV are always added; `options` passes through as tmpfs data, such as
    // "size=64k" to leave FillUp little to fill.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return Failed("mounting a tmpfs on " + folder.string(), why);
    }
    return true;
}

bool MakeReadOnly(const std::filesystem::path& folder, std::string* why) {
    // Binding the folder onto itself makes it a mount point of its own, so the remount only
    // affects that folder. Read-only cannot be set in the first bind, which is why a second call
    // is needed.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return Failed("binding " + folder.string(), why);
    }
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return Failed("making " + folder.string() + " read-only", why);
    }
    return true;
}

bool Unmount(const std::filesystem::path& folder, std::string* why) {
    // MNT_DETACH detaches at once even while files under it are open.
    if (::umount2(folder.c_str(), MNT_DETACH) != 0) {
        return Failed("unmounting " + folder.string(), why);
    }
    return true;
}

bool FillUp(const std::filesystem::path& filler) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // Appends 4096-byte blocks until the first ENOSPC, then single bytes until those fail too, so
    // space that cannot take a whole block is also used up.
    char block[4096];
    std::memset(block, 'F', sizeof block);
    std::size_t size = sizeof block;
    for (;;) {
        const ssize_t n = ::write(fd, block, size);
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == ENOSPC && size > 1) {
            size = 1;  // the last bytes of a page
            continue;
        }
        break;
    }
    // True only when the loop ended on ENOSPC; a loop that ended on any other error gives false.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

}  // namespace testsupport
