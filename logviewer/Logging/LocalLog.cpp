#include "Logging/LocalLog.h"

#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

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
    if (!Allocate(capacity, slotSize)) {
        Allocate(0, 0);
    }
}

LocalLog::~LocalLog() {
    Detach();
}

int LocalLog::MaxCapacity(int slotSize) {
    constexpr long long room = std::numeric_limits<std::int32_t>::max() - kHeaderSize;
    if (slotSize <= 0) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(room / slotSize);
}

void LocalLog::UpdateHeader(int slotSize) {
    const int capacity = entries_.Capacity();
    const int count = entries_.Count();
    const int oldest = entries_.Oldest();
    const long long total =
        static_cast<long long>(kHeaderSize) + static_cast<long long>(capacity) * slotSize;
    const LogBufferHeader h{
        static_cast<std::int32_t>(
            std::min<long long>(total, std::numeric_limits<std::int32_t>::max())),
        slotSize,
        capacity,
        count,
        oldest,
        count > 0 ? static_cast<int>((static_cast<long long>(oldest) + count - 1) % capacity) : -1};
    LogBuffer::WriteHeader(header_, h);
    AttachHeader(header_);
}

bool LocalLog::Allocate(int capacity, int slotSize) {
    if (capacity < 0 || slotSize < 0 || capacity > MaxCapacity(slotSize)) {
        return false;
    }
    // The index for every slot now, so that an append never runs out of it: only the part that
    // entries fill is ever touched.
    PackedEntries entries(capacity);
    if (!entries.ReserveSlots()) {
        return false;
    }
    entries_ = std::move(entries);
    UpdateHeader(slotSize);
    return true;
}

bool LocalLog::Adopt(PackedEntries&& entries, int slotSize, bool keepRoom) {
    if (slotSize < 0) {
        return false;
    }
    entries_ = std::move(entries);
    entries_.Fit(keepRoom);
    UpdateHeader(slotSize);
    return true;
}

int LocalLog::Extend(const PackedEntries& gained, bool replaceNewest, int capacity, int slotSize) {
    entries_.Grow(capacity);
    int gone = 0;
    for (int i = 0; i < gained.Count(); ++i) {
        const std::string_view text = gained.Entry(i);
        if (i == 0 && replaceNewest && entries_.Count() > 0) {
            entries_.ReplaceNewest(text);
            continue;
        }
        if (entries_.Full() && entries_.Count() > 0) {
            ++gone;
        }
        entries_.Add(text);
    }
    UpdateHeader(slotSize < 0 ? SlotSize() : slotSize);
    return gone;
}

void LocalLog::ReserveGrowth(std::size_t textBytes, int entries) {
    const std::size_t text = entries_.TextBytes();
    entries_.ReserveText(textBytes + text / 8);
    const auto count = static_cast<std::size_t>(entries_.Count());
    entries_.ReserveIndex(count + static_cast<std::size_t>(entries) + count / 8);
}

void LocalLog::Swap(LocalLog& other) {
    std::swap(entries_, other.entries_);
    const int slotSize = SlotSize();
    UpdateHeader(other.SlotSize());
    other.UpdateHeader(slotSize);
}

std::string_view LocalLog::Kept(std::string_view text) const {
    const int slotSize = SlotSize();
    return slotSize > 0 ? text.substr(0, static_cast<std::size_t>(slotSize) - 1)
                        : std::string_view();
}

std::string_view LocalLog::EntryAt(int index) const {
    return Kept(entries_.Entry(index));
}

std::string_view LocalLog::ReplaceNewest(std::string_view text) {
    if (entries_.Count() == 0) {
        return {};
    }
    std::string_view kept = Kept(text);
    if (const void* nul = std::memchr(kept.data(), '\0', kept.size())) {
        kept =
            kept.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - kept.data()));
    }
    std::string_view stored;
    entries_.ReplaceNewest(kept, &stored);
    return stored;
}

void LocalLog::CopySlot(int slot, std::string& out) const {
    out.assign(Kept(entries_.Slot(slot)));
}

void LocalLog::FollowEntries() {
    LogBufferHeader h = LogBuffer::Header();
    const int count = entries_.Count();
    h.count = count;
    h.oldest = entries_.Oldest();
    h.newest =
        count > 0
            ? static_cast<int>((static_cast<long long>(h.oldest) + count - 1) % entries_.Capacity())
            : -1;
    LogBuffer::WriteHeader(header_, h);
}

std::string_view LocalLog::StoreSlot(int slot, std::string_view text) {
    // The ring's arithmetic chose `slot`, the one after the newest, which is where the entries put
    // the newest too: their slots and the header's move together. Entries that could not take the
    // text (no memory for their index) add nothing, and the header then follows them.
    const bool wasFull = entries_.Full();
    const int before = entries_.Count();
    const int next = wasFull ? entries_.Oldest() : before;
    std::string_view stored;
    entries_.Add(text, &stored);
    const bool added = wasFull || entries_.Count() > before;
    if (slot != next || !added) {
        FollowEntries();
    }
    return stored;
}

void LocalLog::ClearSlots() {
    entries_.Clear();
    // Index room for every slot now, so that appends need none later. Without it the index grows
    // as entries come, and an entry for which there is no memory is not stored (StoreSlot).
    entries_.ReserveSlots();
}

void LocalLog::PrefaultSlots(int first, int count) {
    entries_.PrefaultIndex(first, count);
}

}  // namespace scentra
