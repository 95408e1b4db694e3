#include "SharedState.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dravik {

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
