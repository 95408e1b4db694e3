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

#include "platform/ObjectNames.h"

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

bool NamedMutex::Open(std::string_view name, mode_t mode) {
    Close();
    const std::string posixName = PosixObjectName(name, ObjectKind::Mutex);
    int fd = ::shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        ::fchmod(fd, mode);
    } else if (errno == EEXIST) {
        fd = ::shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0);
    }
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }

    // Whoever holds this lock is the only one that may size and initialise the object; a holder
    // that dies releases it, and the next opener finds the magic missing and starts again.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            lastError_ = errno;
            ::close(fd);
            return false;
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
        pthread_mutexattr_t attr;
        ok = ::pthread_mutexattr_init(&attr) == 0;
        if (ok) {
            ok = ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                 ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                 ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                 ::pthread_mutex_init(&shared->mutex, &attr) == 0;
            ::pthread_mutexattr_destroy(&attr);
        }
        if (ok) {
            shared->magic.store(kMagic, std::memory_order_release);
        }
    }
    if (!ok) {
        lastError_ = errno != 0 ? errno : EINVAL;
        if (shared != nullptr) {
            ::munmap(shared, sizeof(Shared));
        }
        ::close(fd);
        return false;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);  // the mapping keeps the object reachable
    shared_ = shared;
    return true;
}

NamedMutex::LockResult NamedMutex::Lock(std::optional<std::chrono::milliseconds> limit) {
    if (shared_ == nullptr) {
        lastError_ = EINVAL;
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
            lastError_ = rc;
            return LockResult::Failed;
    }
}

bool NamedMutex::Unlock() {
    if (shared_ == nullptr) {
        lastError_ = EINVAL;
        return false;
    }
    const int rc = ::pthread_mutex_unlock(&shared_->mutex);
    if (rc != 0) {
        lastError_ = rc;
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
