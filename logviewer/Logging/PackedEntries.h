#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace scentra {

// A ring of entry texts packed one after another, with the offset of each in an index: it takes
// the bytes of its texts and 4 bytes per entry (8 once the texts pass 4 GiB), not a slot of the
// longest text for every entry.
//
// Entries sit in slots as in a LogBuffer ring: while there are fewer than `capacity`, entry i is
// in slot i; once the ring is full, each new entry takes the oldest's slot. Texts are only ever
// added at the end, so each entry's text starts where the one before it in age ends and no length
// is stored: the newest ends where the texts end. The bytes of texts that have gone are given back
// once they outweigh the texts held.
class PackedEntries {
public:
    static constexpr int kUnbounded = std::numeric_limits<int>::max();
    // While the texts take less than this, offsets are kept in 32 bits.
    static constexpr std::uint64_t kNarrowLimit = std::numeric_limits<std::uint32_t>::max();

    // An empty ring of `capacity` slots (none below 0). Tests choose a lower `narrowLimit`.
    explicit PackedEntries(int capacity = 0, std::uint64_t narrowLimit = kNarrowLimit);
    ~PackedEntries();
    PackedEntries(PackedEntries&& other) noexcept;
    PackedEntries& operator=(PackedEntries&& other) noexcept;
    PackedEntries(const PackedEntries&) = delete;
    PackedEntries& operator=(const PackedEntries&) = delete;

    // Index room for every slot now, so that Add never needs memory for the index. False when
    // that memory cannot be had.
    bool ReserveSlots();
    // Index room for `room` slots (more than the capacity, for a ring that is to grow).
    bool ReserveIndex(std::size_t room) { return GrowIndex(room); }
    // Room for `bytes` more of texts (a file load knows the file's size). False when the memory
    // cannot be had; nothing else changes then.
    bool ReserveText(std::size_t bytes);

    // Adds `text` as given (the caller cuts it) as the newest entry; when the ring is full the
    // oldest goes. `stored`, when given, is set to the text as stored (valid until the entries
    // next change). False when memory ran out: with the index reserved the entry is still added,
    // with as much of its text as fitted; otherwise nothing is added.
    bool Add(std::string_view text, std::string_view* stored = nullptr);
    // The newest entry's text becomes `text` (a line that was read before it had ended, completed
    // since). False when there is no entry, or memory ran out (the entry then keeps as much of the
    // text as fitted).
    bool ReplaceNewest(std::string_view text, std::string_view* stored = nullptr);
    // More slots: a ring that has not wrapped (its oldest in slot 0) takes `capacity` slots, its
    // entries where they are. False (nothing changed) for a ring that has wrapped.
    bool Grow(int capacity);
    // Makes the index of `count` slots from `first` resident now (only a hint).
    void PrefaultIndex(int first, int count);
    // Removes every entry and gives the memory back; the capacity stays.
    void Clear();
    // A ring that is not full shrinks to exactly its entries (the capacity becomes the count),
    // and the memory beyond what the entries use is given back. With `keepRoom` the room stays
    // (it takes no memory until written), with index room for an eighth more entries, for a ring
    // that is to grow: growing a large block moves it, in time in proportion to its size.
    void Fit(bool keepRoom = false);

    int Capacity() const { return capacity_; }
    int Count() const { return count_; }
    int Oldest() const { return oldest_; }  // slot of the oldest entry
    bool Full() const { return count_ == capacity_; }
    // The text of the entry `index` places after the oldest; empty out of range.
    std::string_view Entry(int index) const;
    // The text held in `slot`: its entry's, or empty for a slot that holds none.
    std::string_view Slot(int slot) const;

    // Memory taken for texts and index, reserved room included.
    std::size_t AllocatedBytes() const;
    // Bytes of the texts held.
    std::size_t TextBytes() const { return static_cast<std::size_t>(end_ - front_); }
    // Whether `bytes` more of texts and `entries` more entries fit the memory held now.
    bool HasRoom(std::size_t bytes, int entries) const {
        return static_cast<std::size_t>(end_) + bytes <= textRoom_ &&
               static_cast<std::size_t>(count_) + static_cast<std::size_t>(entries) <= indexRoom_;
    }
    // Whether the offsets take 64 bits.
    bool WideOffsets() const { return wide_; }

private:
    std::uint64_t OffsetAt(int slot) const {
        return wide_ ? reinterpret_cast<const std::uint64_t*>(index_)[slot]
                     : reinterpret_cast<const std::uint32_t*>(index_)[slot];
    }
    void SetOffset(int slot, std::uint64_t offset) {
        if (wide_) {
            reinterpret_cast<std::uint64_t*>(index_)[slot] = offset;
        } else {
            reinterpret_cast<std::uint32_t*>(index_)[slot] = static_cast<std::uint32_t>(offset);
        }
    }
    std::size_t OffsetSize() const { return wide_ ? sizeof(std::uint64_t) : sizeof(std::uint32_t); }
    bool Widen();
    // Whether `text` lies in this ring's own texts (which move when they grow or are compacted).
    bool Own(std::string_view text) const;
    // Stores `text` as the newest entry, in `slot`, at the end of the texts.
    bool Put(int slot, std::string_view text, std::string_view* stored);
    void MoveTextsToStart();
    std::string_view SlotText(int slot, long long age) const;
    bool GrowIndex(std::size_t slots);
    bool GrowText(std::size_t bytes);
    void GiveBackGoneText();
    void Release();

    int capacity_ = 0;
    int count_ = 0;
    int oldest_ = 0;
    std::byte* index_ = nullptr;  // text offset of the entry in each slot, 32 or 64 bits
    std::size_t indexRoom_ = 0;   // slots the index has memory for
    bool wide_ = false;           // 64-bit offsets
    std::uint64_t narrowLimit_ = kNarrowLimit;
    char* text_ = nullptr;
    std::size_t textRoom_ = 0;
    std::uint64_t front_ = 0;  // where the oldest entry's text starts; before it, texts that went
    std::uint64_t end_ = 0;    // where the newest entry's text ends
    // How far the memory is resident already (made so ahead of the writes, see Resident()).
    std::size_t indexResident_ = 0;
    std::size_t textResident_ = 0;
};

}  // namespace scentra
