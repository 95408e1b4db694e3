#include "platform/NamedSemaphore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "platform/ObjectNames.h"

namespace platform {

NamedSemaphore::~NamedSemaphore() {
    Close();
}

bool NamedSemaphore::OpenExisting(std::string_view name) {
    Close();
    posixName_ = PosixObjectName(name, ObjectKind::Semaphore);
    sem_t* sem = ::sem_open(posixName_.c_str(), 0);
    if (sem == SEM_FAILED) {
        lastError_ = errno;
        return false;
    }
    sem_ = sem;
    created_ = false;
    return true;
}

bool NamedSemaphore::CreateOrOpen(std::string_view name, unsigned initialCount, mode_t mode) {
    Close();
    posixName_ = PosixObjectName(name, ObjectKind::Semaphore);
    // sem_open applies the umask; clear it so the caller's bits are exact. The umask is
    // process-wide, so the window is kept as short as the call.
    const mode_t mask = ::umask(0);
    sem_t* sem = ::sem_open(posixName_.c_str(), O_CREAT | O_EXCL, mode, initialCount);
    ::umask(mask);
    if (sem != SEM_FAILED) {
        sem_ = sem;
        created_ = true;
        return true;
    }
    if (errno != EEXIST) {
        lastError_ = errno;
        return false;
    }
    return OpenExisting(name);
}

NamedSemaphore::WaitResult NamedSemaphore::Wait() {
    if (sem_ == nullptr) {
        lastError_ = EINVAL;
        return WaitResult::Failed;
    }
    while (::sem_wait(sem_) != 0) {
        if (errno != EINTR) {
            lastError_ = errno;
            return WaitResult::Failed;
        }
    }
    return WaitResult::Acquired;
}

NamedSemaphore::WaitResult NamedSemaphore::WaitFor(std::chrono::milliseconds limit) {
    if (sem_ == nullptr) {
        lastError_ = EINVAL;
        return WaitResult::Failed;
    }
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long ms = limit.count() < 0 ? 0 : limit.count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (::sem_clockwait(sem_, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == ETIMEDOUT) {
            return WaitResult::TimedOut;
        }
        if (errno != EINTR) {
            lastError_ = errno;
            return WaitResult::Failed;
        }
    }
    return WaitResult::Acquired;
}

bool NamedSemaphore::Release() {
    if (sem_ == nullptr || ::sem_post(sem_) != 0) {
        lastError_ = sem_ == nullptr ? EINVAL : errno;
        return false;
    }
    return true;
}

void NamedSemaphore::Close() {
    if (sem_ != nullptr) {
        ::sem_close(sem_);
        sem_ = nullptr;
        if (created_ && unlinkOnClose_) {
            ::sem_unlink(posixName_.c_str());
        }
    }
    created_ = false;
    unlinkOnClose_ = false;
}

bool NamedSemaphore::Unlink(std::string_view name) {
    return ::sem_unlink(PosixObjectName(name, ObjectKind::Semaphore).c_str()) == 0;
}

}  // namespace platform
