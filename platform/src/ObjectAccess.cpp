/*
 * Decides where named shared objects live, opens or makes their files under kObjectFolder, and
 * explains any refusal in words. SharingFor chooses between a user's own objects and a group's
 * folder; ObjectPlace turns name, kind and sharing into folder and file. OpenFile loops over open,
 * Make, UseExisting and Unopenable until one succeeds, fails, or the name keeps changing. Users
 * are counted by OFD read locks on kPresenceByte, and joining or leaving is serialised by an
 * exclusive flock gate, so a stale object with no users can be removed and made again.
 */
#include "platform/ObjectAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "TestSettings.h"
#include "UnnamedFile.h"
#include "platform/SystemError.h"

#ifndef SUITE_GROUP_NAME
// The group used when neither a test setting nor the build default names one; see
// WorkstationGroup.
#define SUITE_GROUP_NAME "scanner"
#endif

namespace platform {

namespace {

// An open or close that finds the name changing under it this often gives up.
constexpr int kRounds = 8;
// Returned by the steps of an open that have to start again.
constexpr int kStartAgain = -1;

// getgrnam_r and friends want a buffer of a size only found by trying.
template <typename Entry, typename Lookup>
bool LookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
    // Starts at 1 KiB and grows fourfold on ERANGE: 1024, 4096 and so on up to 1048576. An ERANGE
    // at that size counts as not found.
    buffer.resize(1024);
    for (;;) {
        Entry* found = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // A missing entry (rc 0 with found null) is false, as is any other error.
        return rc == 0 && found != nullptr;
    }
}

std::string UserText(uid_t uid) {
    passwd entry{};
    std::vector<char> buffer;
    // The number always comes with the name, so a user with no entry still reads "uid N".
    const std::string id = "uid " + std::to_string(uid);
    if (LookUp(entry, buffer, [uid](passwd* e, char* b, std::size_t n, passwd** f) {
            return ::getpwuid_r(uid, e, b, n, f);
        })) {
        return std::string(entry.pw_name) + " (" + id + ")";
    }
    return id;
}

std::string GroupText(gid_t gid) {
    group entry{};
    std::vector<char> buffer;
    const std::string id = "gid " + std::to_string(gid);
    if (LookUp(entry, buffer, [gid](group* e, char* b, std::size_t n, group** f) {
            return ::getgrgid_r(gid, e, b, n, f);
        })) {
        return std::string(entry.gr_name) + " (" + id + ")";
    }
    return id;
}

std::string Octal(mode_t mode) {
    char text[16];
    // Only permission, set-id and sticky bits, as four octal digits: 02770 prints as "2770", 0660
    // as "0660".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// "owner alice (uid 1000), group scanner (gid 110), mode 0660"
std::string Describe(const struct stat& info) {
    return "owner " + UserText(info.st_uid) + ", group " + GroupText(info.st_gid) + ", mode " +
           Octal(info.st_mode);
}

// Joins with "; ", with no separator before the first reason; no reasons gives an empty text.
std::string Joined(const std::vector<std::string>& reasons) {
    std::string text;
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        text += (i == 0 ? "" : "; ") + reasons[i];
    }
    return text;
}

// Who may remove a name from a folder with this status, a name of a file with `file`'s status.
std::string WhoCanRemove(const struct stat& folder, const struct stat& file) {
    std::vector<std::string> who;
    // Sticky folder: only the file's owner, the folder's owner or root may unlink, so those are
    // listed, each once and root last.
    if ((folder.st_mode & S_ISVTX) != 0) {
        if (file.st_uid != 0) {
            who.push_back(UserText(file.st_uid));
        }
        if (folder.st_uid != 0 && folder.st_uid != file.st_uid) {
            who.push_back(UserText(folder.st_uid));
        }
    } else {
        // Otherwise the folder's owner may remove it, its group when the folder is group-writable,
        // and anyone when it is world-writable.
        if (folder.st_uid != 0) {
            who.push_back(UserText(folder.st_uid));
        }
        if ((folder.st_mode & 0020) != 0) {
            who.push_back("a member of " + GroupText(folder.st_gid));
        }
        if ((folder.st_mode & 0002) != 0) {
            return "anyone can remove it";
        }
    }
    std::string text = "only ";
    for (const std::string& one : who) {
        text += one + ", ";
    }
    if (!who.empty()) {
        text.resize(text.size() - 2);
        text += " or ";
    }
    return text + "root can remove it";
}

std::string WhoCanRemove(int folderFd, const struct stat& file) {
    struct stat folder {};
    if (::fstat(folderFd, &folder) != 0) {
        // Without the folder's status, root is the only one named.
        return "only root can remove it";
    }
    return WhoCanRemove(folder, file);
}

// Where the folder of a group's objects cannot be trusted, why; empty when it can.
std::string FolderProblem(const struct stat& info, gid_t group, const std::string& groupName) {
    std::vector<std::string> reasons;
    if (!S_ISDIR(info.st_mode)) {
        reasons.emplace_back("it is not a folder");
    } else {
        if (info.st_gid != group) {
            reasons.push_back("its group is not " + groupName);
        }
        // Others get no access, and the group needs full rwx so members can make and remove
        // objects in it.
        if ((info.st_mode & 0007) != 0) {
            reasons.emplace_back("users outside the group have access to it");
        }
        if ((info.st_mode & 0070) != 0070) {
            reasons.emplace_back("the group may not make objects in it");
        }
        // The owner can change the folder's mode or group at will, so it must be root, this user
        // or a group member.
        if (info.st_uid != 0 && info.st_uid != ::geteuid() && !UserInGroup(info.st_uid, group)) {
            reasons.push_back("its owner is neither root nor a member of " + groupName);
        }
    }
    return reasons.empty() ? std::string() : Describe(info) + ": " + Joined(reasons);
}

int OpenObjectFolder() {
    // Later steps open relative to this descriptor, so they work in the folder this open found
    // rather than resolving the path again.
    return ::open(kObjectFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Closes its descriptor on leaving scope, so every early return in the folder and object steps
// releases what it opened.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// What is wrong with the group's folder of objects, and the errno for it (EPERM: refused).
struct FolderFailure {
    int error = 0;
    std::string problem;  // empty: none
};

// Checks the group's folder of objects and, with `make`, makes it (root or a member, with the
// group and 2770) when it is missing. No problem when it can be used, or is missing without
// `make`.
FolderFailure GroupFolder(const std::string& name, gid_t group, const std::string& groupName,
                          bool make) {
    // Used only in the texts of failures.
    const std::string path = std::string(kObjectFolder) + "/" + name;
    const auto failed = [&path](int error, const std::string& what) {
        return FolderFailure{error, "shared object folder " + path + what};
    };
    const Descriptor root(OpenObjectFolder());
    if (root.fd < 0) {
        const int error = errno;
        return failed(error, ": " + SystemErrorText(error));
    }
    // Each round either settles or, when another process made or removed the name meanwhile,
    // starts again; after kRounds it gives up with EAGAIN.
    for (int round = 0; round < kRounds; ++round) {
        const Descriptor folder(
            ::openat(root.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (folder.fd >= 0) {
            if (::fstat(folder.fd, &info) != 0) {
                const int error = errno;
                return failed(error, ": " + SystemErrorText(error));
            }
            const std::string problem = FolderProblem(info, group, groupName);
            if (problem.empty()) {
                return {};
            }
            // An existing folder that fails the checks is refused with EPERM, naming who could
            // remove it.
            return failed(EPERM, " refused, " + problem + "; " + WhoCanRemove(root.fd, info));
        }
        const int error = errno;
        // A missing folder is no problem without make: SharingFor still chooses it, and the first
        // create made in it makes it.
        if (error == ENOENT && !make) {
            return {};
        }
        if (error == ENOENT) {
            // Made closed, so that nobody but this user can use it before it has the group.
            if (::mkdirat(root.fd, name.c_str(), 0700) != 0) {
                const int refused = errno;
                // EEXIST: another process made it first, and the next round checks theirs.
                if (refused == EEXIST) {
                    continue;
                }
                return failed(refused, " cannot be made: " + SystemErrorText(refused));
            }
            const Descriptor made(
                ::openat(root.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The new folder must be this user's before it gets the group and 02770; set-group-id
            // makes files created in it take the folder's group.
            if (made.fd < 0 || ::fstat(made.fd, &info) != 0 || info.st_uid != ::geteuid() ||
                ::fchown(made.fd, static_cast<uid_t>(-1), group) != 0 ||
                ::fchmod(made.fd, 02770) != 0) {
                // When no call set errno (the owner check), the error is EPERM; the half-made
                // folder is removed.
                const int refused = errno != 0 ? errno : EPERM;
                ::unlinkat(root.fd, name.c_str(), AT_REMOVEDIR);
                return failed(refused, " cannot be made: " + SystemErrorText(refused));
            }
            // Starts again, so the made folder passes the same checks as one that was found.
            continue;
        }
        // The open failed for another reason, such as a link, something that is not a folder, or
        // no access; the name's own status tells what is there. If it is gone meanwhile, the loop
        // starts again.
        if (::fstatat(root.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            return failed(error, ": " + SystemErrorText(error));
        }
        std::string problem = FolderProblem(info, group, groupName);
        // When the checks find nothing wrong, the system's text for the failed open is the reason.
        if (problem.empty()) {
            problem = Describe(info) + ": " + SystemErrorText(error);
        }
        // EACCES is kept, so callers can tell missing access from a refusal.
        return failed(error == EACCES ? EACCES : EPERM,
                      " refused, " + problem + "; " + WhoCanRemove(root.fd, info));
    }
    return failed(EAGAIN, " kept changing");
}

// The gate of an object: exclusive, waited for at most kGateWaitMs.
bool TakeGate(int fd) {
    // Polls a non-blocking flock every millisecond instead of blocking, so a holder that never
    // lets go costs at most kGateWaitMs and ends in ETIMEDOUT.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGateWaitMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LeaveGate(int fd) {
    ::flock(fd, LOCK_UN);
}

// One byte at kPresenceByte: each user holds a shared read lock on it, and a write-lock probe asks
// whether any other opening holds one.
struct flock PresenceLock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kPresenceByte;
    lock.l_len = 1;
    return lock;
}

// Whether another open file (another process, or another opening in this one) uses the object.
bool OthersPresent(int fd) {
    struct flock lock = PresenceLock(F_WRLCK);
    // OFD locks of this same open file never conflict with the probe, so this opening's own
    // presence does not count, even within one process.
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        return true;  // when in doubt, in use
    }
    return lock.l_type != F_UNLCK;
}

bool MarkPresent(int fd) {
    // An OFD lock belongs to the open file, not the process: it lasts while any descriptor of it
    // is open, so a crashed user drops out when its descriptors close.
    struct flock lock = PresenceLock(F_RDLCK);
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Removes `file` from the folder while it still names what `info` describes; 0 or errno.
int RemoveIfSame(int folderFd, const std::string& file, const struct stat& info) {
    struct stat now {};
    if (::fstatat(folderFd, file.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    // ESTALE: the name now leads to another file, made again meanwhile, which is left alone.
    if (now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
        return ESTALE;
    }
    // A folder under the name is removed with AT_REMOVEDIR, which only succeeds when it is empty.
    if (::unlinkat(folderFd, file.c_str(), S_ISDIR(now.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        return errno;
    }
    return 0;
}

// Removes a stale object's name. Two openers may find the same stale object; holding the
// folder's lock while they look and remove, the second one finds the first one's new object
// there, which it leaves alone.
int RemoveStale(int folderFd, const std::string& file, const struct stat& info) {
    // The folder's own descriptor serves as the gate, so all openers of objects in that folder
    // take turns here.
    if (!TakeGate(folderFd)) {
        return errno;
    }
    const int result = RemoveIfSame(folderFd, file, info);
    LeaveGate(folderFd);
    return result;
}

// Whether any process holds a lock on the file `info` describes (for a file this process may not
// open, whose users cannot be asked directly); true when that cannot be told.
bool LockedByAnyone(const struct stat& info) {
    // /proc/locks lists the system's locks by device and inode; if it cannot be read, the file
    // counts as in use, so nothing is removed on a guess.
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return true;
    }
    char wanted[64];
    // Written as /proc/locks writes it, with major and minor in two hex digits and the inode in
    // decimal: device 0:26 with inode 1234 gives "00:1a:1234".
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, locks) != nullptr) {
        // "1: OFDLCK ADVISORY READ -1 00:1a:1234 1 1": the file is the word with two colons.
        char* rest = nullptr;
        // Whole words are compared, so inode 123 does not match a line about inode 1234.
        for (char* word = ::strtok_r(line, " \n", &rest); word != nullptr;
             word = ::strtok_r(nullptr, " \n", &rest)) {
            if (std::strcmp(word, wanted) == 0) {
                found = true;
                break;
            }
        }
    }
    std::fclose(locks);
    return found;
}

void ReportReplaced(const std::string& path, const std::string& problem) {
    // Reported once per process for the same path and problem, and to syslog as well.
    ReportOnce("Stale shared object replaced",
               path + " (" + problem + ") was open in no process; it was removed and made again",
               /*toSyslog=*/true);
}

std::string RefusedText(const std::string& path, const std::string& problem) {
    return "shared object " + path + " refused, " + problem;
}

}  // namespace

std::string WorkstationGroup(const char* buildDefault) {
    // An empty build default counts as none, falling through to SUITE_GROUP_NAME.
    if (const char* chosen = detail::TestSetting(kGroupEnvVar)) {
        return chosen;
    }
    if (buildDefault != nullptr && *buildDefault != '\0') {
        return buildDefault;
    }
    return SUITE_GROUP_NAME;
}

bool ProcessInGroup(gid_t gid) {
    // Root counts as a member of every group; the effective group is checked before the
    // supplementary list.
    if (::geteuid() == 0 || ::getegid() == gid) {
        return true;
    }
    // The first call asks only for the count. If the list grows before the second call, that call
    // fails, got is negative, and the answer is false.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid) {
            return true;
        }
    }
    return false;
}

bool UserInGroup(uid_t uid, gid_t gid) {
    // The user's primary group counts first, then the group's member list by user name; an unknown
    // user or group is no member.
    passwd user{};
    std::vector<char> userBuffer;
    if (!LookUp(user, userBuffer, [uid](passwd* e, char* b, std::size_t n, passwd** f) {
            return ::getpwuid_r(uid, e, b, n, f);
        })) {
        return false;
    }
    if (user.pw_gid == gid) {
        return true;
    }
    group entry{};
    std::vector<char> groupBuffer;
    if (!LookUp(entry, groupBuffer, [gid](group* e, char* b, std::size_t n, group** f) {
            return ::getgrgid_r(gid, e, b, n, f);
        })) {
        return false;
    }
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (std::strcmp(*member, user.pw_name) == 0) {
            return true;
        }
    }
    return false;
}

ObjectSharing SharingFor(std::string_view name, const std::string& groupName) {
    ObjectSharing sharing;
    sharing.groupName = groupName;
    sharing.machineWide = IsGlobalName(name);
    // Local names, an empty group name, an unknown group, a group this process is not in, or a
    // folder that fails its checks all return before group, mode and folder are set, so the
    // objects stay this user's own.
    if (!sharing.machineWide || groupName.empty()) {
        return sharing;
    }
    group entry{};
    std::vector<char> buffer;
    if (!LookUp(entry, buffer,
                [&groupName](group* e, char* b, std::size_t n, group** f) {
                    return ::getgrnam_r(groupName.c_str(), e, b, n, f);
                }) ||
        !ProcessInGroup(entry.gr_gid)) {
        return sharing;
    }
    const std::string folder = GroupFolderName(groupName);
    // make is false here: a missing folder is made by the first object created in it (OpenFile).
    const FolderFailure failure = GroupFolder(folder, entry.gr_gid, groupName, false);
    if (!failure.problem.empty()) {
        // The group exists and this process is in it, but its folder is refused; this is said
        // once, and sharing falls back to this user's own objects.
        ReportOnce("Machine-wide objects are this user's own",
                   failure.problem +
                       "; until it is put right, this user's machine-wide objects "
                       "are shared with nobody",
                   /*toSyslog=*/true);
        return sharing;
    }
    sharing.group = entry.gr_gid;
    sharing.mode = 0660;
    sharing.folder = folder;
    return sharing;
}

ObjectSharing SharingFor(std::string_view name) {
    return SharingFor(name, WorkstationGroup());
}

// The file name comes from GroupObjectFileName when there is a group folder, otherwise from
// OwnObjectFileName, directly under kObjectFolder.
ObjectPlace::ObjectPlace(std::string_view name, ObjectKind kind, const ObjectSharing& sharing)
    : folder(sharing.folder),
      file(sharing.folder.empty() ? OwnObjectFileName(name, kind)
                                  : GroupObjectFileName(name, kind)) {}

std::string ObjectPlace::RelativePath() const {
    return folder.empty() ? file : folder + "/" + file;
}

// With a group folder this is kObjectFolder/folder/file, otherwise kObjectFolder/file.
std::string ObjectPlace::Path() const {
    return std::string(kObjectFolder) + "/" + RelativePath();
}

namespace {

std::vector<std::string> Reasons(const struct stat& info, const ObjectSharing& sharing,
                                 std::size_t minimumSize, const char* holds) {
    std::vector<std::string> reasons;
    // Collects every reason the file may not be used under `sharing`; an empty list means it may
    // be used.
    if (!S_ISREG(info.st_mode)) {
        reasons.emplace_back("it is not a regular file");
        return reasons;  // whose it is and its mode then mean nothing
    }
    if (info.st_nlink > 1) {
        reasons.push_back("it has " + std::to_string(info.st_nlink) +
                          " names (one object must not pass for another)");
    }
    const uid_t self = ::geteuid();
    // Group sharing requires the group's ownership, no access for others, and an owner who is this
    // user, root or a group member.
    if (sharing.group != kNoGroup) {
        if (info.st_gid != sharing.group) {
            reasons.push_back("its group is not " + sharing.groupName);
        }
        if ((info.st_mode & 0007) != 0) {
            reasons.emplace_back("users outside the group have access to it");
        }
        if (info.st_uid != self && info.st_uid != 0 && !UserInGroup(info.st_uid, sharing.group)) {
            reasons.push_back("its owner is neither root nor a member of " + sharing.groupName);
        }
    } else {
        // Own objects must be this user's, or root's for machine-wide names, and must not be
        // writable by group or others.
        const bool ownOwner = info.st_uid == self || (sharing.machineWide && info.st_uid == 0);
        if (!ownOwner) {
            reasons.emplace_back("it belongs to another user");
        }
        if ((info.st_mode & 0022) != 0) {
            reasons.emplace_back("other users may write to it");
        }
    }
    // A file too short for what it is to hold is refused; minimumSize 0 (ObjectProblem,
    // Unopenable) never trips this.
    if (S_ISREG(info.st_mode) && info.st_size >= 0 &&
        static_cast<std::size_t>(info.st_size) < minimumSize) {
        reasons.push_back("its " + std::to_string(info.st_size) + " bytes cannot hold " + holds);
    }
    return reasons;
}

std::string Problem(const struct stat& info, const ObjectSharing& sharing, std::size_t minimumSize,
                    const char* holds) {
    const std::vector<std::string> reasons = Reasons(info, sharing, minimumSize, holds);
    return reasons.empty() ? std::string() : Describe(info) + ": " + Joined(reasons);
}

}  // namespace

std::string ObjectProblem(const struct stat& info, const ObjectSharing& sharing) {
    // Ownership and mode only, with no size requirement.
    return Problem(info, sharing, 0, "");
}

// ---------------------------------------------------------------------------------------------

NamedObject::~NamedObject() {
    CloseFile();
}

NamedObject::NamedObject(NamedObject&& other) noexcept {
    *this = std::move(other);
}

NamedObject& NamedObject::operator=(NamedObject&& other) noexcept {
    if (this != &other) {
        CloseFile();
        fd_ = std::exchange(other.fd_, -1);
        made_ = std::exchange(other.made_, false);
        foundAlone_ = std::exchange(other.foundAlone_, false);
        // opener_ moves with the descriptor, so a moved object still removes its name only in the
        // process that opened it; the source is left with fd_ -1 and closes nothing.
        opener_ = other.opener_;
        folder_ = std::move(other.folder_);
        file_ = std::move(other.file_);
        path_ = std::move(other.path_);
        lastError_ = other.lastError_;
        lastProblem_ = std::move(other.lastProblem_);
    }
    return *this;
}

void NamedObject::Fail(int error, std::string problem) {
    lastError_ = error;
    lastProblem_ = std::move(problem);
}

void NamedObject::Refuse(int fd, const std::string& reason) {
    struct stat info {};
    // The file is described by its status when fstat works. Because lastError_ is set, UseExisting
    // returns this text for a join hook that refused, rather than writing its own.
    Fail(EPERM, ::fstat(fd, &info) == 0 ? RefusedText(path_, Describe(info) + ": " + reason)
                                        : "shared object " + path_ + " refused: " + reason);
    errno = EPERM;
}

std::string NamedObject::LastErrorText() const {
    // A recorded explanation wins over the bare system text.
    return lastProblem_.empty() ? SystemErrorText(lastError_) : lastProblem_;
}

bool NamedObject::Reserve(std::size_t length) {
    // Nothing to reserve for length 0.
    if (length == 0) {
        return true;
    }
    // posix_fallocate returns its error instead of setting errno, so rc is what is recorded.
    const int rc = ::posix_fallocate(fd_, 0, static_cast<off_t>(length));
    if (rc != 0) {
        Fail(rc, "shared object " + path_ + ": " + SystemErrorText(rc));
        return false;
    }
    return true;
}

bool NamedObject::OpenFile(std::string_view name, ObjectKind kind, const ObjectSharing& sharing,
                           const ObjectRequest& request) {
    // Any earlier object is closed and the last error cleared first, so LastError describes only
    // this open.
    CloseFile();
    lastError_ = 0;
    lastProblem_.clear();
    const ObjectPlace place(name, kind, sharing);
    folder_ = place.folder;
    file_ = place.file;
    path_ = place.Path();

    const Descriptor root(OpenObjectFolder());
    if (root.fd < 0) {
        Fail(errno);
        return false;
    }
    Descriptor group;
    int folderFd = root.fd;
    if (!folder_.empty()) {
        // The group's folder was checked when the sharing was decided (it is made with the first
        // object made in it); this is the one opened.
        group.fd =
            ::openat(root.fd, folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A missing group folder fails with ENOENT for a plain open; a creating open makes and
        // checks it through GroupFolder.
        if (group.fd < 0 && errno == ENOENT) {
            if (!request.create) {
                Fail(ENOENT);
                return false;
            }
            const FolderFailure failure =
                GroupFolder(folder_, sharing.group, sharing.groupName, true);
            if (!failure.problem.empty()) {
                Fail(failure.error, failure.problem);
                return false;
            }
            group.fd =
                ::openat(root.fd, folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        struct stat info {};
        if (group.fd < 0 || ::fstat(group.fd, &info) != 0) {
            const int error = errno;
            Fail(error, "shared object " + path_ + ": " + SystemErrorText(error));
            return false;
        }
        // Checked again on the open descriptor, since the folder may have changed after SharingFor
        // looked at it.
        const std::string problem = FolderProblem(info, sharing.group, sharing.groupName);
        if (!problem.empty()) {
            Fail(EPERM, "shared object folder " + std::string(kObjectFolder) + "/" + folder_ +
                            " refused, " + problem + "; " + WhoCanRemove(root.fd, info));
            return false;
        }
        folderFd = group.fd;
    }

    // Only writable requests open for writing; the loop's other flags are the same either way.
    const int access = request.writable ? O_RDWR : O_RDONLY;
    // Each round opens the name and hands a found file to UseExisting, no file to Make, and
    // anything unopenable to Unopenable. The round ends in success, failure, or kStartAgain when
    // the name changed under it.
    for (int round = 0; round < kRounds; ++round) {
        // Not following a link, and not waiting on a FIFO someone put there.
        const int fd =
            ::openat(folderFd, file_.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        int result = 0;
        if (fd >= 0) {
            result = UseExisting(folderFd, fd, sharing, request);
        } else if (errno == ENOENT && request.create) {
            result = Make(folderFd, sharing, request);
            // EEXIST: another process named its object first, and the next round opens theirs.
            if (result == EEXIST) {
                result = kStartAgain;
            } else if (result != 0) {
                Fail(result,
                     "shared object " + path_ + " cannot be made: " + SystemErrorText(result));
            }
        } else if (errno == ENOENT) {
            Fail(ENOENT);
            return false;
        } else {
            result = Unopenable(folderFd, errno, sharing, request);
        }
        if (result == 0) {
            // Records this process, so CloseFile in a forked child does not take the name away
            // from the parent.
            opener_ = ::getpid();
            return true;
        }
        if (result != kStartAgain) {
            return false;
        }
    }
    // After kRounds the name never held still long enough to open.
    Fail(EAGAIN, "shared object " + path_ + " kept changing while it was opened");
    return false;
}

int NamedObject::Make(int folderFd, const ObjectSharing& sharing, const ObjectRequest& request) {
    // The file is made without a name and linked only when complete, so no other opener ever finds
    // a half-made object under the name.
    detail::UnnamedFile file = detail::MakeUnnamedFile(folderFd, file_, 0600);
    if (file.fd < 0) {
        return errno;
    }
    errno = 0;
    // Group, exact mode (no umask), size with its bytes reserved, its users' count with this
    // process in it, and its contents: all before it has a name.
    struct stat info {};
    bool ready = ::fstat(file.fd, &info) == 0;
    // The group is changed only when the new file lacks it; a set-group-id folder already gives
    // it.
    ready = ready && (sharing.group == kNoGroup || info.st_gid == sharing.group ||
                      ::fchown(file.fd, static_cast<uid_t>(-1), sharing.group) == 0);
    // fchmod after creation makes the mode exact, whatever the umask.
    ready = ready && ::fchmod(file.fd, sharing.mode) == 0 &&
            ::ftruncate(file.fd, static_cast<off_t>(request.size)) == 0;
    if (ready && request.size > 0) {
        const int rc = ::posix_fallocate(file.fd, 0, static_cast<off_t>(request.size));
        if (rc != 0) {
            errno = rc;
            ready = false;
        }
    }
    // Presence is marked before linking: once named, the object already counts this process as a
    // user, so no joiner finds it alone and initialises it again.
    ready = ready && MarkPresent(file.fd) && (!request.initialise || request.initialise(file.fd));
    if (!ready) {
        // A step that failed without setting errno, such as an initialise hook, is reported as
        // EIO; the unnamed file is then dropped.
        const int error = errno != 0 ? errno : EIO;
        detail::DropUnnamedFile(file, folderFd);
        return error;
    }
    // An EEXIST here sends OpenFile round again to open the other process's object.
    const int linked = detail::LinkUnnamedFile(file, folderFd, file_);
    if (linked != 0) {
        detail::DropUnnamedFile(file, folderFd);
        return linked;
    }
    fd_ = file.fd;
    made_ = true;
    // A made object counts as found alone, which is what StartedFresh and created_ read.
    foundAlone_ = true;
    return 0;
}

int NamedObject::UseExisting(int folderFd, int fd, const ObjectSharing& sharing,
                             const ObjectRequest& request) {
    // Owns fd until success, so every failure path closes it, letting go of any gate and presence
    // taken on it.
    Descriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Fail(errno);
        return errno;
    }
    if (!S_ISREG(info.st_mode)) {
        // A FIFO or a device node nobody of ours made; it has no users to ask.
        return Unopenable(folderFd, EPERM, sharing, request);
    }
    // ETIMEDOUT means another opener or closer kept the gate for kGateWaitMs; the text gives that
    // in whole seconds, rounded down.
    if (!TakeGate(fd)) {
        const int error = errno;
        Fail(error, error == ETIMEDOUT ? "shared object " + path_ +
                                             ": another process has held it "
                                             "locked for more than " +
                                             std::to_string(kGateWaitMs / 1000) + " s"
                                       : "shared object " + path_ + ": " + SystemErrorText(error));
        return error;
    }
    // Holding the gate: nobody joins or leaves meanwhile.
    if (::fstat(fd, &info) != 0) {
        Fail(errno);
        return errno;
    }
    // st_nlink 0: the last user's CloseFile removed it between the openat and the gate, so the
    // loop opens again.
    if (info.st_nlink == 0) {
        return kStartAgain;  // its last user removed it after the open above
    }
    // Counted under the gate, so the answer holds until the gate is left.
    const bool others = OthersPresent(fd);
    const std::string problem = Problem(info, sharing, request.minimumSize, request.holds);
    if (!problem.empty()) {
        const std::string refused = RefusedText(path_, problem);
        // A refused object that a running process has open is never removed.
        if (others) {
            Fail(EPERM, refused + "; a running process has it open");
            return EPERM;
        }
        // Only a creating open removes a stale refused object and makes a new one, and ENOENT or
        // ESTALE means another opener already did. Otherwise the open is refused.
        if (request.create) {
            const int removed = RemoveStale(folderFd, file_, info);
            if (removed == 0 || removed == ENOENT || removed == ESTALE) {
                if (removed == 0) {
                    ReportReplaced(path_, problem);
                }
                return kStartAgain;
            }
        }
        Fail(EPERM, refused + "; " + WhoCanRemove(folderFd, info));
        return EPERM;
    }
    // From here on this process counts among the users.
    if (!MarkPresent(fd)) {
        Fail(errno, "shared object " + path_ + ": " + SystemErrorText(errno));
        return lastError_;
    }
    errno = 0;
    // join is told whether this process is alone, so a hook can start afresh what departed users
    // left; on failure the descriptor closes and gives up gate and presence.
    if (request.join && !request.join(fd, !others)) {
        const int error = errno != 0 ? errno : EIO;
        if (lastError_ == 0) {
            Fail(error, "shared object " + path_ + ": " + SystemErrorText(error));
        }
        return lastError_;
    }
    // The gate is left only after the join hook ran, so no other opener sees the object between
    // presence and initialisation.
    LeaveGate(fd);
    fd_ = std::exchange(file.fd, -1);
    made_ = false;
    foundAlone_ = !others;
    return 0;
}

int NamedObject::Unopenable(int folderFd, int error, const ObjectSharing& sharing,
                            const ObjectRequest& request) {
    // Something is there that could not be opened, or is no object: a link (not followed), a
    // folder, a FIFO, or a file this user has no access to. Its status says whose it is.
    struct stat info {};
    // Gone meanwhile: the loop starts again.
    if (::fstatat(folderFd, file_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return kStartAgain;
        }
        Fail(error);
        return error;
    }
    // No size check: the file could not be read anyway.
    std::vector<std::string> reasons = Reasons(info, sharing, 0, "");
    bool inUse = false;
    if (S_ISREG(info.st_mode)) {
        // A file this user may not open: whether a process uses it, its locks tell.
        reasons.insert(reasons.begin(),
                       "this user may not open it (" + SystemErrorText(error) + ")");
        inUse = LockedByAnyone(info);
    } else {
        // Something other than a regular file is always EPERM and is treated as unused, since no
        // locks are looked up for it.
        error = EPERM;
    }
    const std::string problem = Describe(info) + ": " + Joined(reasons);
    // Another user's process holds a lock on it, so it stays and the open fails with the open's
    // own error.
    if (inUse) {
        Fail(error, RefusedText(path_, problem) + "; a running process has it open");
        return error;
    }
    // As in UseExisting, only a creating open removes it and tries again.
    if (request.create) {
        const int removed = RemoveStale(folderFd, file_, info);
        if (removed == 0 || removed == ENOENT || removed == ESTALE) {
            if (removed == 0) {
                ReportReplaced(path_, problem);
            }
            return kStartAgain;
        }
    }
    Fail(error, RefusedText(path_, problem) + "; " + WhoCanRemove(folderFd, info));
    return error;
}

void NamedObject::CloseFile() {
    if (fd_ < 0) {
        return;
    }
    // A child forked with the object open shares this open file with its parent, which still
    // uses it: only the process that opened it takes it away.
    if (opener_ == ::getpid() && TakeGate(fd_) && !OthersPresent(fd_)) {
        // Reached only when this process opened the object, got the gate, and no other opening is
        // present; otherwise the file is just closed and its name stays.
        struct stat info {};
        const Descriptor root(OpenObjectFolder());
        Descriptor group;
        int folderFd = root.fd;
        // A group's object is removed from the group's folder; if that folder or the root cannot
        // be opened, nothing is removed.
        if (!folder_.empty() && root.fd >= 0) {
            group.fd =
                ::openat(root.fd, folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            folderFd = group.fd;
        }
        // st_nlink 0 means it is already removed; otherwise the name goes only if it still leads
        // to this file.
        if (folderFd >= 0 && ::fstat(fd_, &info) == 0 && info.st_nlink > 0) {
            RemoveIfSame(folderFd, file_, info);
        }
    }
    ::close(fd_);  // lets go of the gate and of this process's place among the users
    // Cleared so a second CloseFile, or the destructor, does nothing.
    fd_ = -1;
    made_ = false;
    foundAlone_ = false;
}

std::string DescribeUser(uid_t uid) {
    // The "name (uid N)" text used in refusals, or "uid N" when the user has no entry.
    return UserText(uid);
}

std::string DescribeGroup(gid_t gid) {
    return GroupText(gid);
}

}  // namespace platform
