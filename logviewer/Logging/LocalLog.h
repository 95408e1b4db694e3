#pragma once

#include <memory>
#include <string_view>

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

    // The text of the entry `index` places after the oldest (0 <= index < Count()), read in place:
    // no copy and no lock, so only for the thread that owns the ring, and valid until the ring
    // next changes. The grid reads the rows it paints this way. A slot without a NUL is read to
    // its end; an index out of range gives an empty text.
    std::string_view EntryAt(int index) const;

    // Makes the memory of `count` slots from slot `first` resident now, ahead of writing them: a
    // fresh ring of millions of slots would otherwise take a page fault for every page it is
    // written through, which costs more than the writing. Only a hint: nothing changes when the
    // system cannot do it.
    void PrefaultSlots(int first, int count);

private:
    class Semaphore;
    std::unique_ptr<Semaphore> semaphore_;
    std::byte* block_ = nullptr;
    std::size_t blockSize_ = 0;
};

}  // namespace scentra
