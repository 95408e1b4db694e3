#include "SharedState.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dravik {

ObjectAccess SharedObjectAccess(const char* groupName) {
    ObjectAccess access;
    if (groupName == nullptr || *groupName == '\0') {
        return access;
    }
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    while (::getgrnam_r(groupName, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        return access;
    }
    const gid_t gid = found->gr_gid;
    bool member = ::geteuid() == 0 || ::getegid() == gid;
    if (!member) {
        const int count = ::getgroups(0, nullptr);
        if (count > 0) {
            std::vector<gid_t> groups(static_cast<std::size_t>(count));
            const int got = ::getgroups(count, groups.data());
            for (int i = 0; i < got; ++i) {
                member = member || groups[static_cast<std::size_t>(i)] == gid;
            }
        }
    }
    if (member) {
        access.mode = 0660;
        access.group = gid;
    }
    return access;
}

void ApplyAccess(std::string_view name, platform::ObjectKind kind, const ObjectAccess& access) {
    if (access.group == static_cast<gid_t>(-1)) {
        return;
    }
    const std::string posixName = platform::PosixObjectName(name, kind);
    const int fd = ::shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()) {
        if (info.st_gid != access.group) {
            [[maybe_unused]] const int rc = ::fchown(fd, static_cast<uid_t>(-1), access.group);
        }
        if ((info.st_mode & 07777) != access.mode) {
            ::fchmod(fd, access.mode);
        }
    }
    ::close(fd);
}

namespace {

// State letter and start time of a process from /proc; false when they cannot be read.
bool ReadProcessStat(pid_t pid, char& state, std::uint64_t& startTime) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
        return false;
    }
    text[n] = '\0';
    // The command name in parentheses may hold blanks and ')': fields count from the last ')'.
    const char* field = std::strrchr(text, ')');
    if (field == nullptr || field[1] != ' ' || field[2] == '\0') {
        return false;
    }
    state = field[2];
    // Field 3 (the state) follows ") "; the start time is field 22.
    for (int index = 2; index < 22; ++index) {
        field = std::strchr(field + 1, ' ');
        if (field == nullptr) {
            return false;
        }
    }
    startTime = std::strtoull(field + 1, nullptr, 10);
    return true;
}

}  // namespace

std::uint64_t ProcessStartTime(pid_t pid) {
    char state = 0;
    std::uint64_t startTime = 0;
    return ReadProcessStat(pid, state, startTime) ? startTime : 0;
}

bool OwnerAlive(std::uint32_t processId, std::uint64_t startTime) {
    // 0 would address our own process group and values past INT_MAX negative ids: neither can
    // be an owner.
    if (processId == 0 || processId > static_cast<std::uint32_t>(INT_MAX)) {
        return false;
    }
    const auto pid = static_cast<pid_t>(processId);
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return false;
    }
    char state = 0;
    std::uint64_t now = 0;
    if (!ReadProcessStat(pid, state, now)) {
        return true;  // a hidden /proc: the id alone has to do
    }
    // A process that ended but was not yet reaped by its parent is no owner.
    if (state == 'Z' || state == 'X') {
        return false;
    }
    return startTime == 0 || now == startTime;
}

}  // namespace dravik
