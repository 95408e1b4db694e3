#include "platform/ObjectAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "UnnamedFile.h"
#include "platform/ObjectNames.h"
#include "platform/SystemError.h"

#ifndef SUITE_GROUP_NAME
#define SUITE_GROUP_NAME "scanner"
#endif

namespace platform {

namespace {

// getgrnam_r and friends want a buffer of a size only found by trying.
template <typename Entry, typename Lookup>
bool LookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
    buffer.resize(1024);
    for (;;) {
        Entry* found = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        return rc == 0 && found != nullptr;
    }
}

std::string UserText(uid_t uid) {
    passwd entry{};
    std::vector<char> buffer;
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
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string ObjectPath(const std::string& fileName) {
    return std::string(kObjectFolder) + "/" + fileName;
}

ObjectFile Failed(int error) {
    ObjectFile result;
    result.error = error;
    return result;
}

// Group, exact mode (no umask), size and contents of an object that has no name yet.
bool Prepare(int fd, std::size_t size, const ObjectSharing& sharing,
             const ObjectInitialiser& initialise) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    if (sharing.group != kNoGroup && info.st_gid != sharing.group &&
        ::fchown(fd, static_cast<uid_t>(-1), sharing.group) != 0) {
        return false;
    }
    if (::fchmod(fd, sharing.mode) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        return false;
    }
    return !initialise || initialise(fd);
}

}  // namespace

std::string WorkstationGroup(const char* buildDefault) {
    const char* chosen = std::getenv(kGroupEnvVar);
    if (chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    if (buildDefault != nullptr && *buildDefault != '\0') {
        return buildDefault;
    }
    return SUITE_GROUP_NAME;
}

bool ProcessInGroup(gid_t gid) {
    if (::geteuid() == 0 || ::getegid() == gid) {
        return true;
    }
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
    if (!sharing.machineWide || groupName.empty()) {
        return sharing;
    }
    group entry{};
    std::vector<char> buffer;
    if (!LookUp(entry, buffer, [&groupName](group* e, char* b, std::size_t n, group** f) {
            return ::getgrnam_r(groupName.c_str(), e, b, n, f);
        })) {
        return sharing;
    }
    if (ProcessInGroup(entry.gr_gid)) {
        sharing.group = entry.gr_gid;
        sharing.mode = 0660;
    }
    return sharing;
}

ObjectSharing SharingFor(std::string_view name) {
    return SharingFor(name, WorkstationGroup());
}

std::string ObjectProblem(const struct stat& info, const ObjectSharing& sharing) {
    std::vector<std::string> reasons;
    if (!S_ISREG(info.st_mode)) {
        reasons.emplace_back("it is not a regular file");
    }
    const uid_t self = ::geteuid();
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
        const bool ownOwner = info.st_uid == self || (sharing.machineWide && info.st_uid == 0);
        if (!ownOwner) {
            reasons.emplace_back("it belongs to another user");
        }
        if ((info.st_mode & 0022) != 0) {
            reasons.emplace_back("other users may write to it");
        }
    }
    if (reasons.empty()) {
        return {};
    }
    std::string text = "owner " + UserText(info.st_uid) + ", group " + GroupText(info.st_gid) +
                       ", mode " + Octal(info.st_mode) + ": ";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        text += (i == 0 ? "" : "; ") + reasons[i];
    }
    return text;
}

std::string ObjectFile::ErrorText() const {
    return problem.empty() ? SystemErrorText(error) : problem;
}

ObjectFile OpenObjectFile(const std::string& fileName, bool writable,
                          const ObjectSharing& sharing) {
    const std::string path = ObjectPath(fileName);
    // Not following a link, and not waiting on a FIFO someone put there.
    const int flags = (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        return Failed(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return Failed(error);
    }
    std::string problem = ObjectProblem(info, sharing);
    if (!problem.empty()) {
        ::close(fd);
        ObjectFile refused = Failed(EPERM);
        refused.problem = "shared object " + path + " refused, " + problem;
        return refused;
    }
    ::fcntl(fd, F_SETFL, 0);  // back to blocking I/O, for what it is worth on a regular file
    ObjectFile opened;
    opened.fd = fd;
    return opened;
}

ObjectFile CreateObjectFile(const std::string& fileName, std::size_t size,
                            const ObjectSharing& sharing, const ObjectInitialiser& initialise) {
    const int folder = ::open(kObjectFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return Failed(errno);
    }
    struct Folder {
        int fd;
        ~Folder() { ::close(fd); }
    } folderGuard{folder};

    // A few rounds cover an object that comes or goes between our open and our link.
    int lastError = EAGAIN;
    for (int round = 0; round < 8; ++round) {
        ObjectFile existing = OpenObjectFile(fileName, true, sharing);
        if (existing.fd >= 0 || existing.error != ENOENT) {
            return existing;
        }
        detail::UnnamedFile file = detail::MakeUnnamedFile(folder, fileName, 0600);
        if (file.fd < 0) {
            return Failed(errno);
        }
        if (!Prepare(file.fd, size, sharing, initialise)) {
            const int error = errno;
            detail::DropUnnamedFile(file, folder);
            return Failed(error);
        }
        lastError = detail::LinkUnnamedFile(file, folder, fileName);
        if (lastError == 0) {
            ObjectFile created;
            created.fd = file.fd;
            created.created = true;
            return created;
        }
        detail::DropUnnamedFile(file, folder);
        if (lastError != EEXIST) {
            return Failed(lastError);
        }
    }
    return Failed(lastError);
}

std::string DescribeUser(uid_t uid) {
    return UserText(uid);
}

std::string DescribeGroup(gid_t gid) {
    return GroupText(gid);
}

}  // namespace platform
