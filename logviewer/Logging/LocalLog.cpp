#include "Logging/LocalLog.h"

#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    SetSoleWriter(true);  // the block is this object's own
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

std::string_view LocalLog::EntryAt(int index) const {
    const int capacity = Capacity();
    const int slotSize = SlotSize();
    if (block_ == nullptr || index < 0 || index >= Count() || capacity <= 0 || slotSize <= 0) {
        return {};
    }
    int oldest = Header().oldest;
    if (oldest < 0 || oldest >= capacity) {
        oldest = 0;
    }
    const long long slot = (static_cast<long long>(oldest) + index) % capacity;
    const auto* start = reinterpret_cast<const char*>(block_) + kHeaderSize +
                        static_cast<std::size_t>(slot) * static_cast<std::size_t>(slotSize);
    const auto size = static_cast<std::size_t>(slotSize);
    const void* nul = std::memchr(start, '\0', size);
    return {start, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - start)
                                  : size};
}

void LocalLog::PrefaultSlots(int first, int count) {
#ifdef MADV_POPULATE_WRITE
    static std::atomic<bool> unsupported{false};
    const int capacity = Capacity();
    const int slotSize = SlotSize();
    if (unsupported || block_ == nullptr || first < 0 || first >= capacity || count <= 0 ||
        slotSize <= 0) {
        return;
    }
    count = count < capacity - first ? count : capacity - first;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(block_) + kHeaderSize +
                       static_cast<std::uintptr_t>(first) * static_cast<std::uintptr_t>(slotSize);
    const auto end =
        start + static_cast<std::uintptr_t>(count) * static_cast<std::uintptr_t>(slotSize);
    // Whole pages that hold part of the block: they are mapped, as the block is.
    const std::uintptr_t from = start & ~(page - 1);
    const std::uintptr_t to = (end + page - 1) & ~(page - 1);
    if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0 &&
        errno == EINVAL) {
        unsupported = true;  // an older kernel: no use asking again
    }
#else
    (void)first;
    (void)count;
#endif
}

}  // namespace scentra
