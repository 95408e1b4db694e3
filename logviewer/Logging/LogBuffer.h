#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace scentra {

// The lock around one entry operation of a ring. Acquire() returns false when the lock could not
// be taken (a time-out or a failure); the operation then goes on without it.
class EntryLock {
public:
    virtual ~EntryLock() = default;
    virtual bool Acquire() = 0;
    virtual void Release() = 0;
};

// The six little-endian 32-bit fields in front of the slots.
struct LogBufferHeader {
    std::int32_t totalSize = 0;  // 24 + capacity * slotSize
    std::int32_t slotSize = 0;   // bytes per slot, the terminating NUL included
    std::int32_t capacity = 0;   // number of slots
    std::int32_t count = 0;      // entries held, 0 to capacity
    std::int32_t oldest = 0;     // slot of the oldest entry
    std::int32_t newest = -1;    // slot of the newest entry, -1 when empty
};

// A ring of fixed-size text slots behind a 24-byte header; the same bytes are the live log
// channel's shared-memory format. A LogBuffer is a view: it never owns its block.
//
// The geometry (capacity and slot size) is taken from the header once, when the block is attached,
// and checked against the block's size; later changes to those header fields by another process
// are not followed, so no header contents can make the ring reach outside its block.
//
// A derived ring may keep the slots' texts elsewhere than in the block (LocalLog packs them); the
// header, the ring's arithmetic and the locking stay here. The reading operations are virtual: a
// ring that reads its block another way (SharedMemLog reads a channel through its descriptor)
// reads so through a LogBuffer reference too.
class LogBuffer {
public:
    static constexpr std::size_t kHeaderSize = 24;

    LogBuffer() = default;
    virtual ~LogBuffer();
    LogBuffer(const LogBuffer&) = delete;
    LogBuffer& operator=(const LogBuffer&) = delete;

    // Uses the block with its header unchanged. Returns the slot area, or nullptr (and leaves no
    // block attached) when the header does not agree with itself or with `blockSize`.
    std::byte* Attach(std::byte* block, std::size_t blockSize);
    // Zeros the block, writes a header for `capacity` slots of `slotSize` bytes and empties the
    // ring. False when the geometry does not fit `blockSize` or the 32-bit header.
    bool Init(std::byte* block, std::size_t blockSize, int capacity, int slotSize);
    // Zeros the slots and empties the ring, without taking the lock. False without a block.
    bool Reset();
    // Entries held as the header says now (clamped to the capacity); 0 without a block.
    virtual int Count() const;
    // Stores one entry under the lock, overwriting the oldest when the ring is full; a text of
    // slotSize characters or more is cut to slotSize - 1. False without a block or slots.
    bool Append(std::string_view text);

    // Appends many entries under one taking of the lock, each stored exactly as Append stores
    // it. For a run of appends on the writer's own thread (a file load), where taking the lock
    // for every entry would cost more than storing it. The lock is held while the batch lives.
    class AppendBatch {
    public:
        explicit AppendBatch(LogBuffer& ring);
        ~AppendBatch();
        AppendBatch(const AppendBatch&) = delete;
        AppendBatch& operator=(const AppendBatch&) = delete;
        // As Append. Returns the text the slot now holds (up to its NUL), valid until the ring
        // next changes; empty without a block or slots. `nulFree` promises that the text holds
        // no NUL, which spares a search for one.
        std::string_view Append(std::string_view text, bool nulFree = false) {
            return ring_.StoreEntry(text, nulFree);
        }

    private:
        LogBuffer& ring_;
        EntryLock* held_;
    };
    // Under the lock: the read cursor goes to the oldest entry (First) or the next slot (Next,
    // wrapping at the end) and a copy of that slot's text comes back. These walk slots, not
    // entries: callers count what they read against Count(). A slot without a NUL is read to its
    // end. Empty text without a block.
    std::string First();
    std::string Next();
    // The same, into `out` (its storage is reused).
    virtual void First(std::string& out);
    virtual void Next(std::string& out);
    // Writes the entries oldest first, each followed by a line end, with every LF written as
    // CR LF. False when the file cannot be created or written, or is refused in a shared folder
    // (platform::OpenForSaving), with errno set and the reason in *why when given.
    bool SaveToFile(const std::filesystem::path& path, std::string* why = nullptr);

    bool HasBlock() const { return header_ != nullptr; }
    virtual int Capacity() const { return capacity_; }
    virtual int SlotSize() const { return slotSize_; }
    // The header fields as they stand now (zeros without a block).
    virtual LogBufferHeader Header() const;

    // Reads or writes the header of a raw block (tests and tools that build blocks by hand).
    static LogBufferHeader ReadHeader(const std::byte* block);
    static void WriteHeader(std::byte* block, const LogBufferHeader& header);

protected:
    void SetLock(EntryLock* lock) { lock_ = lock; }
    EntryLock* Lock() const { return lock_; }
    void Detach();
    // For a ring that keeps its slots' texts elsewhere (and overrides the three slot operations
    // below): `header` is its whole block, 24 bytes, with the geometry taken as written there.
    void AttachHeader(std::byte* header);

    // The slots' storage; by default the block's slot area. A slot without a NUL is read to its
    // end. StoreSlot gets a text already cut to what the slot keeps (at most slotSize - 1
    // characters, no NUL) and returns it as stored.
    virtual void CopySlot(int slot, std::string& out) const;
    virtual std::string_view StoreSlot(int slot, std::string_view text);
    virtual void ClearSlots();

private:
    std::int32_t Load(std::size_t offset) const;
    void Store(std::size_t offset, std::int32_t value);
    // Append's steps without the lock; the text stored, or empty without a block or slots.
    std::string_view StoreEntry(std::string_view text, bool nulFree = false);
    bool Setup(std::byte* block, std::size_t blockSize, int capacity, int slotSize);

    EntryLock* lock_ = nullptr;
    std::byte* header_ = nullptr;
    std::byte* slots_ = nullptr;
    int capacity_ = 0;
    int slotSize_ = 0;
    int cursor_ = 0;
};

}  // namespace scentra
