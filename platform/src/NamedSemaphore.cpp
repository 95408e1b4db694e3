/*
 * Keeps a process-shared POSIX semaphore at the start of a named object file that NamedObject
 * opens, checks and counts users of. Open fills an ObjectRequest whose initialise and join hooks
 * set up the semaphore, lets OpenFile find or make the file, reserves its bytes and maps it;
 * OpenExisting and CreateOrOpen are the two ways in. Wait, WaitFor and Release then act on the
 * mapping. Close unmaps before CloseFile, which may take the name away when no other user is
 * present.
 */
#include "platform/NamedSemaphore.h"

#include <sys/mman.h>

#include <cerrno>
#include <ctime>

#include "platform/ObjectNames.h"
#include "platform/SharedMemory.h"

namespace platform {

namespace {

// A fresh semaphore with `count` at the start of the object file `fd`.
bool InitialiseSemaphore(int fd, unsigned count) {
    // The mapping lasts only for the initialisation: the semaphore lives in the file, so every
    // later mapping of it sees the same count.
    void* view = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        return false;
    }
    // The second argument 1 makes the semaphore usable across processes; errno is saved because
    // munmap may change it before the caller reads it.
    const bool ready = ::sem_init(static_cast<sem_t*>(view), 1, count) == 0;
    const int error = errno;
    ::munmap(view, sizeof(sem_t));
    errno = error;
    return ready;
}

}  // namespace

NamedSemaphore::~NamedSemaphore() {
    Close();
}

bool NamedSemaphore::Open(std::string_view name, bool create, unsigned initialCount) {
    Close();
    ObjectRequest request;
    request.create = create;
    request.size = sizeof(sem_t);
    request.minimumSize = sizeof(sem_t);
    request.holds = "a semaphore";
    // Without create there are no hooks: an existing semaphore is used as found, and a missing
    // name fails with ENOENT.
    if (create) {
        request.initialise = [initialCount](int fd) {
            return InitialiseSemaphore(fd, initialCount);
        };
        // Nobody else has it open: whatever count a process that ended left is forgotten, as a
        // Windows semaphore goes with its last handle.
        request.join = [initialCount](int fd, bool alone) {
            // A joiner that finds others present leaves the count alone; only a lone joiner resets
            // it to initialCount.
            return !alone || InitialiseSemaphore(fd, initialCount);
        };
    }
    // Reserve gives the bytes real blocks, so a full disk fails here rather than when the mapping
    // is first touched.
    if (!OpenFile(name, ObjectKind::Semaphore, SharingFor(name), request) ||
        !Reserve(sizeof(sem_t))) {
        CloseFile();
        return false;
    }
    void* view = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, Fd(), 0);
    if (view == MAP_FAILED) {
        Fail(errno);
        CloseFile();
        return false;
    }
    sem_ = static_cast<sem_t*>(view);
    // True only when this call made the file, or found nobody else present and reset the count.
    created_ = create && FoundAlone();
    return true;
}

bool NamedSemaphore::OpenExisting(std::string_view name) {
    return Open(name, false, 0);
}

bool NamedSemaphore::CreateOrOpen(std::string_view name, unsigned initialCount) {
    return Open(name, true, initialCount);
}

NamedSemaphore::WaitResult NamedSemaphore::Wait() {
    if (sem_ == nullptr) {
        Fail(EINVAL);
        return WaitResult::Failed;
    }
    // A wait interrupted by a signal is retried, so only a real error ends in Failed.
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
    if (limit.count() <= 0) {
        // Only a try: a timed wait whose time has passed still sleeps for the timer's slack (some
        // 50 us), which a reader that tries thousands of times in a row would pay every time.
        while (::sem_trywait(sem_) != 0) {
            if (errno == EAGAIN) {
                return WaitResult::TimedOut;
            }
            if (errno != EINTR) {
                Fail(errno);
                return WaitResult::Failed;
            }
        }
        return WaitResult::Acquired;
    }
    // The deadline is on the monotonic clock, so setting the wall clock neither stretches nor cuts
    // the wait.
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long ms = limit.count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    // Carry: 1500 ms from tv_nsec 700000000 adds 1 s and 500000000 ns, giving 1200000000, which
    // becomes a further second and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // An interrupted wait restarts with the same absolute deadline, so signals do not lengthen the
    // total wait.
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
    // An unopened semaphore fails with EINVAL; otherwise sem_post's own errno is kept.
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
    }
    created_ = false;
    // The mapping goes first; CloseFile may then remove the name if this was the last user.
    CloseFile();
}

bool NamedSemaphore::Unlink(std::string_view name) {
    return UnlinkObject(name, ObjectKind::Semaphore);
}

}  // namespace platform
