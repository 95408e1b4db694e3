#include "platform/NamedSemaphore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/ObjectAccess.h"
#include "platform/ObjectNames.h"
#include "platform/SystemError.h"

namespace platform {

NamedSemaphore::~NamedSemaphore() {
    Close();
}

bool NamedSemaphore::Use(int fd, std::string_view name, bool created) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Fail(errno);
        ::close(fd);
        return false;
    }
    if (info.st_size < static_cast<off_t>(sizeof(sem_t))) {
        ::close(fd);
        Fail(EPERM, "shared object " + std::string(kObjectFolder) + "/" +
                        ObjectFileName(name, ObjectKind::Semaphore) +
                        " refused, it is too small to hold a semaphore");
        return false;
    }
    void* view = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int error = errno;
    ::close(fd);  // the mapping keeps the object reachable
    if (view == MAP_FAILED) {
        Fail(error);
        return false;
    }
    sem_ = static_cast<sem_t*>(view);
    created_ = created;
    return true;
}

bool NamedSemaphore::OpenExisting(std::string_view name) {
    Close();
    posixName_ = PosixObjectName(name, ObjectKind::Semaphore);
    const ObjectFile file =
        OpenObjectFile(ObjectFileName(name, ObjectKind::Semaphore), true, SharingFor(name));
    if (file.fd < 0) {
        Fail(file.error, file.problem);
        return false;
    }
    return Use(file.fd, name, false);
}

bool NamedSemaphore::CreateOrOpen(std::string_view name, unsigned initialCount) {
    Close();
    posixName_ = PosixObjectName(name, ObjectKind::Semaphore);
    // Laid out as sem_open lays out its own: a process-shared semaphore at the start of the file.
    const auto initialise = [initialCount](int fd) {
        void* view = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) {
            return false;
        }
        const bool ready = ::sem_init(static_cast<sem_t*>(view), 1, initialCount) == 0;
        const int error = errno;
        ::munmap(view, sizeof(sem_t));
        errno = error;
        return ready;
    };
    const ObjectFile file = CreateObjectFile(ObjectFileName(name, ObjectKind::Semaphore),
                                             sizeof(sem_t), SharingFor(name), initialise);
    if (file.fd < 0) {
        Fail(file.error, file.problem);
        return false;
    }
    return Use(file.fd, name, file.created);
}

void NamedSemaphore::Fail(int error, std::string problem) {
    lastError_ = error;
    lastProblem_ = std::move(problem);
}

std::string NamedSemaphore::LastErrorText() const {
    return lastProblem_.empty() ? SystemErrorText(lastError_) : lastProblem_;
}

NamedSemaphore::WaitResult NamedSemaphore::Wait() {
    if (sem_ == nullptr) {
        Fail(EINVAL);
        return WaitResult::Failed;
    }
    while (::sem_wait(sem_) != 0) {
        if (errno != EINTR) {
            Fail(errno);
            return WaitResult::Failed;
        }
    }
    return WaitResult::Acquired;
}

NamedSemaphore::WaitResult NamedSemaphore::WaitFor(std::chrono::milliseconds limit) {
    if (sem_ == nullptr) {
        Fail(EINVAL);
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
            Fail(errno);
            return WaitResult::Failed;
        }
    }
    return WaitResult::Acquired;
}

bool NamedSemaphore::Release() {
    if (sem_ == nullptr || ::sem_post(sem_) != 0) {
        Fail(sem_ == nullptr ? EINVAL : errno);
        return false;
    }
    return true;
}

void NamedSemaphore::Close() {
    if (sem_ != nullptr) {
        ::munmap(sem_, sizeof(sem_t));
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
