#include "Logging/LocalLog.h"

#include <semaphore.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace scentra {

// An unnamed semaphore used as a mutex: the same locking path as the shared ring.
class LocalLog::Semaphore : public EntryLock {
public:
    Semaphore() { ok_ = ::sem_init(&sem_, 0, 1) == 0; }
    ~Semaphore() override {
        if (ok_) {
            ::sem_destroy(&sem_);
        }
    }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    bool Ok() const { return ok_; }
    bool Acquire() override {
        while (::sem_wait(&sem_) != 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }
    void Release() override { ::sem_post(&sem_); }

private:
    sem_t sem_{};
    bool ok_ = false;
};

LocalLog::LocalLog(int capacity, int slotSize) : semaphore_(std::make_unique<Semaphore>()) {
    if (semaphore_->Ok()) {
        SetLock(semaphore_.get());
    }
    Allocate(capacity, slotSize);
}

LocalLog::~LocalLog() {
    Detach();
    std::free(block_);
}

int LocalLog::MaxCapacity(int slotSize) {
    constexpr long long room = std::numeric_limits<std::int32_t>::max() - kHeaderSize;
    if (slotSize <= 0) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(room / slotSize);
}

bool LocalLog::Allocate(int capacity, int slotSize) {
    if (capacity < 0 || slotSize < 0 || capacity > MaxCapacity(slotSize)) {
        return false;
    }
    const std::size_t size =
        kHeaderSize + static_cast<std::size_t>(capacity) * static_cast<std::size_t>(slotSize);
    // calloc: large rings come straight from the system as untouched zero pages.
    auto* block = static_cast<std::byte*>(std::calloc(size, 1));
    if (block == nullptr) {
        return false;
    }
    Detach();
    std::free(block_);
    block_ = block;
    blockSize_ = size;
    return InitZeroed(block_, blockSize_, capacity, slotSize);
}

}  // namespace scentra
