#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NamedSemaphore.h"
#include "platform/SharedMemory.h"

namespace simscanner {

// The writing end of a live log channel: a named shared-memory block holding a ring of
// fixed-size text slots behind a 24-byte header, and a named semaphore taken around each entry.
//
// Block layout (32-bit little-endian integers): totalSize, slotSize, capacity, count, oldest,
// newest (-1 when empty), then `capacity` slots of `slotSize` bytes, each a NUL-terminated text.
// The channel lives in the machine-wide namespace, "Global\<name>", where the log viewers of
// every member of the workstation's group find it, when that group exists and this process
// belongs to it; otherwise in the user's own, "<name>". Its semaphore is "<block name>Semaphore".
// Objects are created whole and existing ones are checked before use (platform/ObjectAccess.h).
// A channel stays while any process has it open, writers and viewers alike, and goes away with
// the last one, as a named block does with its last handle where these logs come from.
class LiveLogWriter {
public:
    static constexpr int kDefaultCapacity = 5000;
    static constexpr int kDefaultSlotSize = 255;
    static constexpr std::size_t kHeaderSize = 24;

    explicit LiveLogWriter(std::string channelName);
    ~LiveLogWriter();
    LiveLogWriter(const LiveLogWriter&) = delete;
    LiveLogWriter& operator=(const LiveLogWriter&) = delete;

    // Opens the channel, creating it with the given geometry when nobody has. An existing block
    // keeps its own geometry when its header is consistent with its size; one that is not is
    // started afresh when its size allows the given geometry, and refused otherwise. A
    // machine-wide channel that cannot be had falls back to the user's own; Problems() says why.
    bool Open(int capacity = kDefaultCapacity, int slotSize = kDefaultSlotSize);

    // What went wrong in the last Open, one entry per object: its name and the reason.
    struct Problem {
        std::string object;
        std::string reason;
    };
    const std::vector<Problem>& Problems() const { return problems_; }
    void Close();
    bool IsOpen() const { return base_ != nullptr; }
    bool IsGlobal() const { return global_; }
    int Capacity() const { return capacity_; }
    int SlotSize() const { return slotSize_; }

    // Stores one entry, overwriting the oldest when the ring is full. Text longer than a slot
    // is cut to slotSize - 1 characters.
    bool Append(std::string_view text);

    // How often a wait for the channel's semaphore ran out.
    int LockTimeouts() const { return lockTimeouts_; }

private:
    std::int32_t Field(std::size_t offset) const;
    void SetField(std::size_t offset, std::int32_t value);
    void InitRing();
    // Takes the semaphore around one entry; false when the entry goes without it.
    bool TakeLock();
    static void WriteEmptyRing(unsigned char* base, int capacity, int slotSize);
    bool OpenBlock(const std::string& name, bool create, std::size_t size, int capacity,
                   int slotSize);
    bool CheckBlockLocked(int capacity, int slotSize);
    bool OpenChannel(const std::string& blockName, bool create, int capacity, int slotSize);

    std::string name_;
    platform::SharedMemory block_;
    platform::NamedSemaphore lock_;
    unsigned char* base_ = nullptr;
    int capacity_ = 0;
    int slotSize_ = 0;
    bool global_ = false;

    // Set when a wait for the semaphore ran out, cleared when it could be taken again.
    bool lockStuck_ = false;
    int lockTimeouts_ = 0;
    std::vector<Problem> problems_;
};

}  // namespace simscanner
