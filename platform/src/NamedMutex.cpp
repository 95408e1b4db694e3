#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <thread>
#include <utility>

#include "platform/ObjectAccess.h"
#include "platform/ObjectNames.h"
#include "platform/SystemError.h"

namespace platform {

namespace {
constexpr std::uint32_t kMagic = 0x4D545831;  // "MTX1"
}

struct NamedMutex::Shared {
    std::atomic<std::uint32_t> magic;
    pthread_mutex_t mutex;
};

NamedMutex::~NamedMutex() {
    Close();
}

namespace {

bool InitialiseMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    if (::pthread_mutexattr_init(&attr) != 0) {
        return false;
    }
    const bool ok = ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                    ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                    ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    ::pthread_mutex_init(mutex, &attr) == 0;
    ::pthread_mutexattr_destroy(&attr);
    return ok;
}

}  // namespace

bool NamedMutex::Open(std::string_view name) {
    return Open(name, SharingFor(name));
}

bool NamedMutex::Open(std::string_view name, const ObjectSharing& sharing) {
    Close();
    // A new object gets its name only once the mutex in it is ready.
    const auto initialise = [](int fd) {
        void* view = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) {
            return false;
        }
        auto* shared = static_cast<Shared*>(view);
        const bool ready = InitialiseMutex(&shared->mutex);
        if (ready) {
            shared->magic.store(kMagic, std::memory_order_release);
        }
        ::munmap(view, sizeof(Shared));
        errno = ready ? 0 : EINVAL;
        return ready;
    };
    const ObjectFile file = CreateObjectFile(ObjectFileName(name, ObjectKind::Mutex),
                                             sizeof(Shared), sharing, initialise);
    if (file.fd < 0) {
        Fail(file.error, file.problem);
        return false;
    }
    const int fd = file.fd;

    // An existing object that passed the checks but holds no mutex yet (its maker was killed
    // half-way, before objects were made whole) is initialised by whoever holds this lock; a
    // holder that dies releases it, and the next opener finds the magic missing and starts again.
    if (!file.created) {
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                Fail(errno);
                ::close(fd);
                return false;
            }
        }
    }
    Shared* shared = nullptr;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (ok && static_cast<std::size_t>(info.st_size) < sizeof(Shared)) {
        ok = ::ftruncate(fd, sizeof(Shared)) == 0;
    }
    if (ok) {
        void* view = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ok = view != MAP_FAILED;
        if (ok) {
            shared = static_cast<Shared*>(view);
        }
    }
    if (ok && shared->magic.load(std::memory_order_acquire) != kMagic) {
        ok = InitialiseMutex(&shared->mutex);
        if (ok) {
            shared->magic.store(kMagic, std::memory_order_release);
        }
    }
    if (!ok) {
        Fail(errno != 0 ? errno : EINVAL);
        if (shared != nullptr) {
            ::munmap(shared, sizeof(Shared));
        }
        ::close(fd);
        return false;
    }
    // The mapping keeps the open file, and with it the lock, alive: let go of it first.
    ::flock(fd, LOCK_UN);
    ::close(fd);
    shared_ = shared;
    return true;
}

void NamedMutex::Fail(int error, std::string problem) {
    lastError_ = error;
    lastProblem_ = std::move(problem);
}

std::string NamedMutex::LastErrorText() const {
    return lastProblem_.empty() ? SystemErrorText(lastError_) : lastProblem_;
}

NamedMutex::LockResult NamedMutex::Lock(std::optional<std::chrono::milliseconds> limit) {
    if (shared_ == nullptr) {
        Fail(EINVAL);
        return LockResult::Failed;
    }
    int rc = 0;
    if (!limit) {
        rc = ::pthread_mutex_lock(&shared_->mutex);
    } else {
        // A timed wait polls with trylock. pthread_mutex_timedlock would do, but the thread
        // sanitizer loses track of a mutex it returns as abandoned; timed waits are rare (close
        // routines, tests), so a millisecond's granularity costs nothing.
        const auto deadline = std::chrono::steady_clock::now() + *limit;
        for (;;) {
            rc = ::pthread_mutex_trylock(&shared_->mutex);
            if (rc != EBUSY) {
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                rc = ETIMEDOUT;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    switch (rc) {
        case 0:
            return LockResult::Acquired;
        case EOWNERDEAD:
            // We own it now. Mark it usable again so later lockers do not see it as broken;
            // telling the caller that it was abandoned is what a Windows wait would do.
            ::pthread_mutex_consistent(&shared_->mutex);
            return LockResult::Abandoned;
        case ETIMEDOUT:
            return LockResult::TimedOut;
        default:
            Fail(rc);
            return LockResult::Failed;
    }
}

bool NamedMutex::Unlock() {
    if (shared_ == nullptr) {
        Fail(EINVAL);
        return false;
    }
    const int rc = ::pthread_mutex_unlock(&shared_->mutex);
    if (rc != 0) {
        Fail(rc);
        return false;
    }
    return true;
}

void NamedMutex::Close() {
    if (shared_ != nullptr) {
        ::munmap(shared_, sizeof(Shared));
        shared_ = nullptr;
    }
}

bool NamedMutex::Unlink(std::string_view name) {
    return ::shm_unlink(PosixObjectName(name, ObjectKind::Mutex).c_str()) == 0;
}

}  // namespace platform
