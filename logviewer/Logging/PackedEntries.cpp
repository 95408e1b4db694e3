#include "Logging/PackedEntries.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "Logging/LargeBlocks.h"

namespace scentra {

namespace {

// The pages are made resident this far ahead of the writes, one call at a time.
constexpr std::size_t kResidentAhead = 256 << 10;

// realloc: a large block grows or shrinks by remapping its pages, without a copy, and the
// pages it has not yet written stay untouched.
template <class T>
bool Resize(T*& block, std::size_t bytes) {
    if (bytes == 0) {
        std::free(block);
        block = nullptr;
        return true;
    }
    void* moved = std::realloc(block, bytes);
    if (moved == nullptr) {
        return false;
    }
    block = static_cast<T*>(moved);
    AskHugePages(block, bytes);
    return true;
}

}  // namespace

PackedEntries::PackedEntries(int capacity, std::uint64_t narrowLimit)
    : capacity_(capacity > 0 ? capacity : 0),
      narrowLimit_(narrowLimit < kNarrowLimit ? narrowLimit : kNarrowLimit) {}

PackedEntries::~PackedEntries() {
    Release();
}

PackedEntries::PackedEntries(PackedEntries&& other) noexcept {
    *this = std::move(other);
}

PackedEntries& PackedEntries::operator=(PackedEntries&& other) noexcept {
    if (this != &other) {
        Release();
        capacity_ = std::exchange(other.capacity_, 0);
        count_ = std::exchange(other.count_, 0);
        oldest_ = std::exchange(other.oldest_, 0);
        index_ = std::exchange(other.index_, nullptr);
        indexRoom_ = std::exchange(other.indexRoom_, 0);
        wide_ = std::exchange(other.wide_, false);
        narrowLimit_ = std::exchange(other.narrowLimit_, kNarrowLimit);
        text_ = std::exchange(other.text_, nullptr);
        textRoom_ = std::exchange(other.textRoom_, 0);
        front_ = std::exchange(other.front_, 0);
        end_ = std::exchange(other.end_, 0);
        indexResident_ = std::exchange(other.indexResident_, 0);
        textResident_ = std::exchange(other.textResident_, 0);
    }
    return *this;
}

void PackedEntries::Release() {
    std::free(index_);
    std::free(text_);
    index_ = nullptr;
    text_ = nullptr;
    indexRoom_ = textRoom_ = 0;
    wide_ = false;
    indexResident_ = textResident_ = 0;
}

bool PackedEntries::GrowIndex(std::size_t slots) {
    if (slots <= indexRoom_) {
        return true;
    }
    if (!Resize(index_, slots * OffsetSize())) {
        return false;
    }
    indexRoom_ = slots;
    return true;
}

bool PackedEntries::Widen() {
    auto* wide = static_cast<std::uint64_t*>(std::malloc(indexRoom_ * sizeof(std::uint64_t)));
    if (wide == nullptr) {
        return false;
    }
    AskHugePages(wide, indexRoom_ * sizeof(std::uint64_t));
    for (int i = 0, slot = oldest_; i < count_; ++i) {
        wide[slot] = OffsetAt(slot);
        slot = slot + 1 == capacity_ ? 0 : slot + 1;
    }
    std::free(index_);
    index_ = reinterpret_cast<std::byte*>(wide);
    wide_ = true;
    indexResident_ = 0;
    return true;
}

bool PackedEntries::GrowText(std::size_t bytes) {
    if (bytes <= textRoom_) {
        return true;
    }
    if (!Resize(text_, bytes)) {
        return false;
    }
    textRoom_ = bytes;
    return true;
}

bool PackedEntries::ReserveSlots() {
    return GrowIndex(static_cast<std::size_t>(capacity_));
}

bool PackedEntries::ReserveText(std::size_t bytes) {
    return GrowText(static_cast<std::size_t>(end_) + bytes);
}

bool PackedEntries::Grow(int capacity) {
    if (capacity <= capacity_) {
        return true;
    }
    if (oldest_ != 0) {
        return false;
    }
    capacity_ = capacity;  // the index grows as entries come
    return true;
}

void PackedEntries::PrefaultIndex(int first, int count) {
    if (index_ == nullptr || first < 0 || count <= 0 ||
        static_cast<std::size_t>(first) >= indexRoom_) {
        return;
    }
    const std::size_t end =
        std::min(indexRoom_, static_cast<std::size_t>(first) + static_cast<std::size_t>(count));
    MakeResident(index_, static_cast<std::size_t>(first) * OffsetSize(), end * OffsetSize());
}

void PackedEntries::Clear() {
    Release();
    count_ = oldest_ = 0;
    front_ = end_ = 0;
}

void PackedEntries::MoveTextsToStart() {
    std::memmove(text_, text_ + front_, static_cast<std::size_t>(end_ - front_));
    for (int i = 0, slot = oldest_; i < count_; ++i) {
        SetOffset(slot, OffsetAt(slot) - front_);
        slot = slot + 1 == capacity_ ? 0 : slot + 1;
    }
    end_ -= front_;
    front_ = 0;
}

void PackedEntries::GiveBackGoneText() {
    // Gone texts lie only in front of the oldest: once they outweigh the texts held, the texts
    // move to the start, which costs no more than the texts added since the last move.
    if (front_ >= (1U << 16) && front_ >= end_ - front_) {
        MoveTextsToStart();
    }
}

bool PackedEntries::Own(std::string_view text) const {
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    const auto own = reinterpret_cast<std::uintptr_t>(text_);
    return text_ != nullptr && at >= own && at < own + textRoom_;
}

bool PackedEntries::Add(std::string_view text, std::string_view* stored) {
    if (capacity_ <= 0) {
        return false;
    }
    // A text of this ring's own would move under the copy when the texts grow or move.
    std::string copy;
    if (Own(text)) {
        copy.assign(text);
        text = copy;
    }
    int slot;
    if (count_ < capacity_) {
        slot = count_;  // oldest_ is 0 until the ring is full
        const auto slots = static_cast<std::size_t>(slot) + 1;
        if (slots > indexRoom_) {
            // Doubling: appending a million entries moves the index a few dozen times at most,
            // and a large index is remapped rather than copied.
            const std::size_t room = std::max<std::size_t>(slots, indexRoom_ * 2);
            if (!GrowIndex(std::min<std::size_t>(room, static_cast<std::size_t>(capacity_))) &&
                !GrowIndex(slots)) {
                return false;
            }
        }
    } else {
        // The newest takes the oldest's slot; its text goes.
        slot = oldest_;
        oldest_ = oldest_ + 1 == capacity_ ? 0 : oldest_ + 1;
        --count_;
        front_ = count_ > 0 ? OffsetAt(oldest_) : end_;
        GiveBackGoneText();
    }
    return Put(slot, text, stored);
}

bool PackedEntries::ReplaceNewest(std::string_view text, std::string_view* stored) {
    if (count_ <= 0) {
        return false;
    }
    std::string copy;
    if (Own(text)) {
        copy.assign(text);
        text = copy;
    }
    // The newest's text ends where the texts end: it goes, and the new one takes its place.
    const auto slot = static_cast<int>((static_cast<long long>(oldest_) + count_ - 1) % capacity_);
    end_ = OffsetAt(slot);
    --count_;
    return Put(slot, text, stored);
}

bool PackedEntries::Put(int slot, std::string_view text, std::string_view* stored) {
    bool complete = true;
    std::size_t take = text.size();
    const std::size_t need = static_cast<std::size_t>(end_) + take;
    if (!wide_ && need > narrowLimit_ && !Widen()) {
        take = 0;  // an offset past 4 GiB cannot be kept
        complete = false;
    }
    if (end_ + take > textRoom_ && !GrowText(std::max(need, textRoom_ + textRoom_ / 2 + 4096)) &&
        !GrowText(need)) {
        take = textRoom_ - static_cast<std::size_t>(end_);
        complete = false;
    }
    if (textRoom_ >= kLargeBlock && need > textResident_) {
        const std::size_t to = std::min(textRoom_, need + kResidentAhead);
        MakeResident(text_, textResident_, to);
        textResident_ = to;
    }
    const std::size_t indexBytes = indexRoom_ * OffsetSize();
    const std::size_t indexNeed = (static_cast<std::size_t>(slot) + 1) * OffsetSize();
    if (indexBytes >= kLargeBlock && indexNeed > indexResident_) {
        const std::size_t to = std::min(indexBytes, indexNeed + kResidentAhead);
        MakeResident(index_, indexResident_, to);
        indexResident_ = to;
    }

    SetOffset(slot, end_);
    if (take > 0) {
        std::memcpy(text_ + end_, text.data(), take);
    }
    if (stored != nullptr) {
        *stored = take > 0 ? std::string_view(text_ + end_, take) : std::string_view();
    }
    end_ += take;
    ++count_;
    return complete;
}

void PackedEntries::Fit(bool keepRoom) {
    if (count_ < capacity_) {
        capacity_ = count_;  // oldest_ is 0: the entries fill the slots from 0
    }
    if (count_ == 0) {
        Clear();
        return;
    }
    if (front_ > 0) {
        MoveTextsToStart();
    }
    if (keepRoom) {
        const auto count = static_cast<std::size_t>(count_);
        GrowIndex(count + count / 8);
        return;
    }
    // Shrinking keeps the contents; where it cannot be done the room simply stays.
    if (indexRoom_ > static_cast<std::size_t>(capacity_) &&
        Resize(index_, static_cast<std::size_t>(capacity_) * OffsetSize())) {
        indexRoom_ = static_cast<std::size_t>(capacity_);
        indexResident_ = std::min(indexResident_, indexRoom_ * OffsetSize());
    }
    const auto used = static_cast<std::size_t>(end_);
    if (textRoom_ > used && used > 0 && Resize(text_, used)) {
        textRoom_ = used;
        textResident_ = std::min(textResident_, textRoom_);
    }
}

std::string_view PackedEntries::SlotText(int slot, long long age) const {
    const std::uint64_t begin = OffsetAt(slot);
    const std::uint64_t end =
        age + 1 < count_ ? OffsetAt(slot + 1 == capacity_ ? 0 : slot + 1) : end_;
    if (end == begin) {
        return {};
    }
    return {text_ + begin, static_cast<std::size_t>(end - begin)};
}

std::string_view PackedEntries::Entry(int index) const {
    if (index < 0 || index >= count_) {
        return {};
    }
    const auto slot = static_cast<int>((static_cast<long long>(oldest_) + index) % capacity_);
    return SlotText(slot, index);
}

std::string_view PackedEntries::Slot(int slot) const {
    if (slot < 0 || slot >= capacity_) {
        return {};
    }
    const long long age = (static_cast<long long>(slot) - oldest_ + capacity_) % capacity_;
    if (age >= count_) {
        return {};
    }
    return SlotText(slot, age);
}

std::size_t PackedEntries::AllocatedBytes() const {
    return textRoom_ + indexRoom_ * OffsetSize();
}

}  // namespace scentra
