#include "platform/NamedMutex.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/ObjectNames.h"
#include "platform/SharedMemory.h"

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
    // A fresh mutex in the object `fd`, ready before anyone uses it.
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
    ObjectRequest request;
    request.create = true;
    request.size = sizeof(Shared);
    request.minimumSize = sizeof(Shared);
    request.holds = "a mutex";
    request.initialise = initialise;
    request.join = [this, &initialise](int fd, bool alone) {
        // Nobody else has it open: a mutex a process that ended left held, or an object whose
        // maker was killed before it was whole, starts afresh, as a Windows mutex goes with its
        // last handle.
        if (alone) {
            return initialise(fd);
        }
        std::uint32_t magic = 0;
        if (::pread(fd, &magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
            magic != kMagic) {
            Refuse(fd, "it holds no mutex");
            return false;
        }
        return true;
    };
    if (!OpenFile(name, ObjectKind::Mutex, sharing, request) || !Reserve(sizeof(Shared))) {
        CloseFile();
        return false;
    }
    void* view = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, Fd(), 0);
    if (view == MAP_FAILED) {
        Fail(errno);
        CloseFile();
        return false;
    }
    shared_ = static_cast<Shared*>(view);
    return true;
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
    CloseFile();
}

bool NamedMutex::Unlink(std::string_view name) {
    return UnlinkObject(name, ObjectKind::Mutex);
}

}  // namespace platform
