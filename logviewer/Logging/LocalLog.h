#pragma once

#include <memory>

#include "Logging/LogBuffer.h"

namespace scentra {

// The viewer's own ring, on the heap, with a semaphore of its own as its lock.
class LocalLog : public LogBuffer {
public:
    static constexpr int kDefaultCapacity = 1000;
    static constexpr int kDefaultSlotSize = 127;

    LocalLog(int capacity = kDefaultCapacity, int slotSize = kDefaultSlotSize);
    ~LocalLog() override;

    // Replaces the block by an empty ring of `capacity` slots of `slotSize` bytes. False when the
    // memory cannot be had or the size does not fit the 32-bit header; the ring is then left as
    // it was.
    bool Allocate(int capacity, int slotSize);

    // The largest capacity that fits the 32-bit header for slots of `slotSize` bytes.
    static int MaxCapacity(int slotSize);

private:
    class Semaphore;
    std::unique_ptr<Semaphore> semaphore_;
    std::byte* block_ = nullptr;
    std::size_t blockSize_ = 0;
};

}  // namespace scentra
