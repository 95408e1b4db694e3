#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace scentra {

// A ring of entry texts packed one after another, with the offset of each in an index: it takes
// the bytes of its texts and 8 bytes per entry, not a slot of the longest text for every entry.
//
// Entries sit in slots as in a LogBuffer ring: while there are fewer than `capacity`, entry i is
// in slot i; once the ring is full, each new entry takes the oldest's slot. Texts are only ever
// added at the end, so each entry's text starts where the one before it in age ends and no length
// is stored: the newest ends where the texts end. The bytes of texts that have gone are given back
// once they outweigh the texts held.
class PackedEntries {
public:
    static constexpr int kUnbounded = std::numeric_limits<int>::max();

    // An empty ring of `capacity` slots (none below 0).
    explicit PackedEntries(int capacity = 0);
    ~PackedEntries();
    PackedEntries(PackedEntries&& other) noexcept;
    PackedEntries& operator=(PackedEntries&& other) noexcept;
    PackedEntries(const PackedEntries&) = delete;
    PackedEntries& operator=(const PackedEntries&) = delete;

    // Index room for every slot now, so that Add never needs memory for the index. False when
    // that memory cannot be had.
    bool ReserveSlots();
    // Room for `bytes` more of texts (a file load knows the file's size). False when the memory
    // cannot be had; nothing else changes then.
    bool ReserveText(std::size_t bytes);

    // Adds `text` as given (the caller cuts it) as the newest entry; when the ring is full the
    // oldest goes. `stored`, when given, is set to the text as stored (valid until the entries
    // next change). False when memory ran out: with the index reserved the entry is still added,
    // with as much of its text as fitted; otherwise nothing is added.
    bool Add(std::string_view text, std::string_view* stored = nullptr);
    // Makes the index of `count` slots from `first` resident now (only a hint).
    void PrefaultIndex(int first, int count);
    // Removes every entry and gives the memory back; the capacity stays.
    void Clear();
    // A ring that is not full shrinks to exactly its entries (the capacity becomes the count),
    // and the memory beyond what the entries use is given back.
    void Fit();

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

private:
    std::string_view SlotText(int slot, long long age) const;
    bool GrowIndex(std::size_t slots);
    bool GrowText(std::size_t bytes);
    void GiveBackGoneText();
    void Release();

    int capacity_ = 0;
    int count_ = 0;
    int oldest_ = 0;
    std::uint64_t* index_ = nullptr;  // text offset of the entry in each slot
    std::size_t indexRoom_ = 0;       // slots the index has memory for
    char* text_ = nullptr;
    std::size_t textRoom_ = 0;
    std::uint64_t front_ = 0;  // where the oldest entry's text starts; before it, texts that went
    std::uint64_t end_ = 0;    // where the newest entry's text ends
    // How far the memory is resident already (made so ahead of the writes, see Resident()).
    std::size_t indexResident_ = 0;
    std::size_t textResident_ = 0;
};

}  // namespace scentra
