#pragma once

#include <memory>
#include <string_view>

#include "Logging/LogBuffer.h"
#include "Logging/PackedEntries.h"

namespace scentra {

// The viewer's own ring, with a semaphore of its own as its lock. It is a ring of `capacity` slots
// of `slotSize` bytes in every respect that can be seen (what each slot holds, what is cut, the
// wrap-around, the header's fields), but its texts are packed (PackedEntries) rather than held in
// slots, so that its memory follows the bytes of its entries and not capacity x the longest one.
class LocalLog final : public LogBuffer {
public:
    static constexpr int kDefaultCapacity = 1000;
    static constexpr int kDefaultSlotSize = 127;

    LocalLog(int capacity = kDefaultCapacity, int slotSize = kDefaultSlotSize);
    ~LocalLog() override;

    // Replaces the ring by an empty ring of `capacity` slots of `slotSize` bytes. False when the
    // size does not fit the 32-bit header or the index's memory cannot be had; the ring is then
    // left as it was.
    bool Allocate(int capacity, int slotSize);

    // The largest capacity that fits the 32-bit header for slots of `slotSize` bytes.
    static int MaxCapacity(int slotSize);

    // Makes `entries` the ring (what a file load read): as many slots as it has (its capacity
    // when it is full), of `slotSize` bytes each, so that every entry keeps at most slotSize - 1
    // of its characters. The header's total size is that of such a block, or the largest 32-bit
    // value when it would not fit: such a ring is held only packed. False for a slot size below
    // 0 (the ring left as it was).
    // With `keepRoom` the entries keep the room they have to grow (PackedEntries::Fit).
    bool Adopt(PackedEntries&& entries, int slotSize, bool keepRoom = false);

    // The newest entry's text becomes `text`, kept as Append keeps a text (a line the file had
    // only part of when it was read, completed since). Without the lock, as for a batch of
    // appends: only on the ring's own thread, also while an AppendBatch holds the lock. Returns
    // the text as the entry now holds it; empty for an empty ring.
    std::string_view ReplaceNewest(std::string_view text);

    // Appends the texts of `gained` (oldest first, as a file read stores them, cut only when
    // read), the first one in place of the newest entry when `replaceNewest` is set; the ring
    // takes `capacity` slots first when it has fewer and has not wrapped, and has slots of
    // `slotSize` bytes afterwards. What a read of a whole file gives when the part read before
    // is in the ring. Returns how many of the oldest entries went.
    int Extend(const PackedEntries& gained, bool replaceNewest, int capacity, int slotSize);

    // Room for `entries` more entries of `textBytes` bytes in all, and as much again as an
    // eighth of what the ring holds, so that this growth and the next few move nothing. Room
    // that is not written takes no memory. Only a hint: nothing changes when it cannot be had.
    void ReserveGrowth(std::size_t textBytes, int entries);
    bool HasRoomFor(std::size_t textBytes, int entries) const {
        return entries_.HasRoom(textBytes, entries);
    }

    // The text of the entry `index` places after the oldest as stored, before the cut at the
    // slot size (see EntryAt).
    std::string_view StoredEntryAt(int index) const { return entries_.Entry(index); }

    // Exchanges the entries and the geometry of two rings; each keeps its own lock.
    void Swap(LocalLog& other);

    // The text of the entry `index` places after the oldest (0 <= index < Count()), read in place:
    // no copy and no lock, so only for the thread that owns the ring, and valid until the ring
    // next changes. The grid reads the rows it paints this way. An index out of range gives an
    // empty text.
    std::string_view EntryAt(int index) const;

    // Makes the index of `count` slots from slot `first` resident ahead of writing them. Only a
    // hint: nothing changes when the system cannot do it.
    void PrefaultSlots(int first, int count);

    // Memory taken by the entries (texts and index, reserved room included).
    std::size_t StorageBytes() const { return entries_.AllocatedBytes(); }

protected:
    void CopySlot(int slot, std::string& out) const override;
    std::string_view StoreSlot(int slot, std::string_view text) override;
    void ClearSlots() override;

private:
    // The ring has no block of slots to attach.
    using LogBuffer::Attach;
    using LogBuffer::Init;

    // The header for `entries_` with slots of `slotSize` bytes.
    void UpdateHeader(int slotSize);
    // The header's count, oldest and newest as the entries have them.
    void FollowEntries();
    // What a slot keeps of a text: at most slotSize - 1 characters.
    std::string_view Kept(std::string_view text) const;

    class Semaphore;
    std::unique_ptr<Semaphore> semaphore_;
    alignas(4) std::byte header_[kHeaderSize] = {};
    PackedEntries entries_;
};

}  // namespace scentra
