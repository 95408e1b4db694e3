/*
 * Gives the viewer and the writer side access to the live log channel, a ring in a named
 * shared-memory block guarded by a named semaphore. SharedMemLog tries the global block name first
 * and then the local one, checks the header against the block's real size, and keeps the block and
 * its ChannelLock together in Handles. A channel opened for writing is mapped and served by
 * LogBuffer. One opened for reading or clearing is read and written through ReadAt/WriteAt, using
 * the geometry fixed at open. ChannelSnapshot must be driven in order: Open, then ReadEntries,
 * then Settling/Settle rounds, then Finish, which swaps the whole entries into a LocalLog.
 */
#include "Logging/SharedMemLog.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "Logging/LocalLog.h"
#include "platform/NamedSemaphore.h"
#include "platform/SharedMemory.h"
#include "platform/SystemError.h"

namespace scentra {

namespace {

// Header fields by their offsets.
constexpr std::size_t kCountAt = 12;
// Clear writes count, oldest and newest as three consecutive int32 from kCountAt, so oldest
// follows count at 16 and newest sits at 20.
constexpr std::size_t kOldestAt = 16;

// Any name containing "Global" anywhere is kept as is; otherwise the prefix is added, so "ScanLog"
// becomes "Global\ScanLog".
std::string GlobalName(std::string_view channel) {
    if (channel.find("Global") != std::string_view::npos) {
        return std::string(channel);
    }
    return "Global\\" + std::string(channel);
}

// The header as LogBuffer::Attach would accept it for a block of `blockSize` bytes.
bool Usable(const LogBufferHeader& h, std::size_t blockSize) {
    // Computed in long long so capacity times slotSize cannot overflow int: capacity 5000 and
    // slotSize 255 give kHeaderSize + 1,275,000.
    const long long need = static_cast<long long>(LogBuffer::kHeaderSize) +
                           static_cast<long long>(h.capacity) * h.slotSize;
    // totalSize must match the slots exactly, and the block may be larger than that but never
    // smaller.
    const bool geometry = h.slotSize >= 1 && h.capacity >= 0 && h.totalSize == need &&
                          static_cast<unsigned long long>(need) <= blockSize;
    // An empty ring is accepted only as oldest 0, newest -1; otherwise both indices must lie
    // inside the ring, with newest allowed to be -1.
    const bool indices = h.count >= 0 && h.count <= h.capacity &&
                         (h.capacity == 0 ? h.oldest == 0 && h.newest == -1
                                          : h.oldest >= 0 && h.oldest < h.capacity &&
                                                h.newest >= -1 && h.newest < h.capacity);
    return geometry && indices;
}

// A channel object that exists but cannot be used (no access, or refused as another user's or
// open to users outside the group) leaves the viewer without that channel; the reason is said
// once, not at every refresh. An object that is simply not there is no news.
void ReportUnusable(const std::string& object, int error, const std::string& reason) {
    // ENOENT stays silent, because the caller falls back to the other name or reports no channel.
    if (error != ENOENT) {
        platform::ReportOnce("Cannot use the live log channel " + object, reason);
    }
}

}  // namespace

// The channel's named semaphore, used as a mutex. A wait that times out means the holder is
// gone or stuck; from then on this object only tries it, rather than wait again for every entry.
class SharedMemLog::ChannelLock : public EntryLock {
public:
    explicit ChannelLock(std::chrono::milliseconds wait) : wait_(wait) {}
    platform::NamedSemaphore& Semaphore() { return semaphore_; }
    bool Abandoned() const { return abandoned_; }
    void Abandon() { abandoned_ = true; }
    void SetWait(std::chrono::milliseconds wait) { wait_ = wait; }
    // The wait is the caller's: a held semaphore is reported (Busy), not waited for.
    void LeaveWaitToCaller(bool on) { deferred_ = on; }
    // Reads and clears the flag, so each busy time-out is reported to one caller only.
    bool TakeBusy() { return std::exchange(busy_, false); }

    bool Acquire() override {
        if (!semaphore_.IsOpen()) {
            return false;
        }
        // After a time-out, or when the caller does the waiting, the semaphore is only tried with
        // a zero wait.
        const bool tryOnly = abandoned_ || deferred_;
        switch (semaphore_.WaitFor(tryOnly ? std::chrono::milliseconds(0) : wait_)) {
            case platform::NamedSemaphore::WaitResult::Acquired:
                return true;
            case platform::NamedSemaphore::WaitResult::TimedOut:
                // In caller-wait mode a failed try means the semaphore is held. Abandonment is
                // left to AbandonLock rather than set here.
                if (deferred_ && !abandoned_) {
                    busy_ = true;
                    return false;
                }
                // A full wait of wait_ timed out: every later Acquire on this object becomes a
                // try.
                abandoned_ = true;
                return false;
            // A failed wait does not abandon the lock, so the next call waits again.
            case platform::NamedSemaphore::WaitResult::Failed:
                return false;
        }
        return false;
    }
    void Release() override { semaphore_.Release(); }

private:
    platform::NamedSemaphore semaphore_;
    std::chrono::milliseconds wait_;
    bool abandoned_ = false;
    bool deferred_ = false;
    bool busy_ = false;
};

// The block and lock are owned together, so one reset of handles_ releases both. The lock,
// declared last, is destroyed first.
struct SharedMemLog::Handles {
    explicit Handles(std::chrono::milliseconds wait) : lock(wait) {}
    platform::SharedMemory block;
    ChannelLock lock;
};

// The initializers rely on the header's declaration order: the semaphore names are built from the
// block names set before them. "ScanLog" yields "ScanLogSemaphore" and "Global\ScanLogSemaphore".
SharedMemLog::SharedMemLog(std::string_view channelName)
    : localBlockName_(channelName),
      globalBlockName_(GlobalName(channelName)),
      localSemaphoreName_(localBlockName_ + "Semaphore"),
      globalSemaphoreName_(globalBlockName_ + "Semaphore") {}

SharedMemLog::~SharedMemLog() {
    Close();
}

// Kept in lockWait_ so that Handles created by a later open start with it; an open lock is updated
// too.
void SharedMemLog::SetEntryLockWait(std::chrono::milliseconds wait) {
    lockWait_ = wait;
    if (handles_) {
        handles_->lock.SetWait(wait);
    }
}

void SharedMemLog::SetWaitsLeftToCaller(bool on) {
    waitsLeftToCaller_ = on;
    if (handles_) {
        handles_->lock.LeaveWaitToCaller(on);
    }
}

void SharedMemLog::AbandonLock() {
    if (handles_) {
        handles_->lock.Abandon();
    }
}

bool SharedMemLog::LockAbandoned() const {
    return handles_ && handles_->lock.Abandoned();
}

// The lock is unset before handles_ is destroyed, so LogBuffer is not left holding a pointer to
// the destroyed lock.
void SharedMemLog::Close() {
    SetLock(nullptr);
    Detach();
    handles_.reset();  // unmaps, closes, and removes what this object created
    open_ = false;
    global_ = false;
    mode_ = Mode::kClosed;
    geometry_ = {};
    cursor_ = 0;
}

SharedMemLog::ClearOpen SharedMemLog::OpenExisting(bool writable) {
    // Closing first means every failed return below leaves the object closed, with the local
    // Handles discarded.
    Close();
    const auto access = writable ? platform::SharedMemory::Access::ReadWrite
                                 : platform::SharedMemory::Access::ReadOnly;
    auto handles = std::make_unique<Handles>(lockWait_);
    handles->lock.LeaveWaitToCaller(waitsLeftToCaller_);
    global_ = handles->block.OpenExisting(globalBlockName_, access);
    if (!global_) {
        // A global block this user may not use (said once) leaves the user's own channel; a
        // block that is there but cannot be opened is not the same as none at all.
        ReportUnusable(globalBlockName_, handles->block.LastError(),
                       handles->block.LastErrorText());
        if (!handles->block.OpenExisting(localBlockName_, access)) {
            ReportUnusable(localBlockName_, handles->block.LastError(),
                           handles->block.LastErrorText());
            // The result depends on the local attempt's error: absent means no channel, anything
            // else means unusable.
            return handles->block.LastError() == ENOENT ? ClearOpen::kNoChannel
                                                        : ClearOpen::kUnusable;
        }
    }
    // The header, read once through the descriptor, fixes the geometry for this opening.
    std::array<std::byte, kHeaderSize> header{};
    const auto size = handles->block.ActualSize();
    if (!size || handles->block.ReadAt(0, header.data(), header.size()) !=
                     static_cast<long>(header.size())) {
        // global_ is reset because the object stays closed after this failure.
        global_ = false;
        return ClearOpen::kUnusable;
    }
    const LogBufferHeader h = ReadHeader(header.data());
    // Checked against the size actually found, so a header claiming more than the block holds is
    // refused.
    if (!Usable(h, *size)) {
        global_ = false;
        return ClearOpen::kUnusable;
    }
    // Without the semaphore the reads run unlocked.
    const std::string& semaphoreName = global_ ? globalSemaphoreName_ : localSemaphoreName_;
    // A semaphore that cannot be opened leaves Acquire returning false, so ReadLocked reports
    // every slot as kUnlocked.
    if (!handles->lock.Semaphore().OpenExisting(semaphoreName)) {
        ReportUnusable(semaphoreName, handles->lock.Semaphore().LastError(),
                       handles->lock.Semaphore().LastErrorText());
    }
    geometry_ = h;
    // A buffer of exactly one slot, reused by every ReadLocked.
    slotBytes_.assign(static_cast<std::size_t>(h.slotSize), '\0');
    handles_ = std::move(handles);
    open_ = true;
    mode_ = writable ? Mode::kClear : Mode::kRead;
    return ClearOpen::kOpened;
}

bool SharedMemLog::OpenForRead() {
    return OpenExisting(false) == ClearOpen::kOpened;
}

SharedMemLog::ClearOpen SharedMemLog::OpenForClear() {
    return OpenExisting(true);
}

bool SharedMemLog::OpenForWrite(int capacity, int slotSize) {
    Close();
    auto handles = std::make_unique<Handles>(lockWait_);
    handles->lock.LeaveWaitToCaller(waitsLeftToCaller_);
    bool created = false;
    // An existing global block keeps its own geometry; the size checks below only guard creating a
    // local block.
    if (handles->block.OpenExisting(globalBlockName_, platform::SharedMemory::Access::ReadWrite)) {
        global_ = true;
    } else {
        ReportUnusable(globalBlockName_, handles->block.LastError(),
                       handles->block.LastErrorText());
        const long long size =
            static_cast<long long>(kHeaderSize) + static_cast<long long>(capacity) * slotSize;
        // capacity 5000 with slotSize 255 passes. A total above INT32_MAX, a negative capacity or
        // a zero slot size is refused.
        if (capacity < 0 || slotSize < 1 || size > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
        if (!handles->block.CreateOrOpen(localBlockName_, static_cast<std::size_t>(size))) {
            ReportUnusable(localBlockName_, handles->block.LastError(),
                           handles->block.LastErrorText());
            return false;
        }
        // Only a block this call created is initialised with the requested geometry; an existing
        // one is attached as found.
        created = handles->block.Created();
    }
    auto* view = static_cast<std::byte*>(handles->block.Map());
    if (view == nullptr) {
        global_ = false;
        return false;
    }
    auto& semaphore = handles->lock.Semaphore();
    const std::string& semaphoreName = global_ ? globalSemaphoreName_ : localSemaphoreName_;
    // An initial count of 1 makes the semaphore a mutex. Without it LogBuffer gets no lock, and
    // writing goes on unguarded.
    if (semaphore.CreateOrOpen(semaphoreName, 1)) {
        SetLock(&handles->lock);
    } else {
        ReportUnusable(semaphoreName, semaphore.LastError(), semaphore.LastErrorText());
    }
    const bool attached = created ? Init(view, handles->block.MappedLength(), capacity, slotSize)
                                  : Attach(view, handles->block.MappedLength()) != nullptr;
    if (!attached) {
        // The lock pointer is cleared because the Handles holding it are destroyed on this return.
        SetLock(nullptr);
        global_ = false;
        return false;
    }
    // Taken from LogBuffer after Init or Attach, so an attached block reports its own geometry,
    // not the arguments.
    geometry_ = LogBuffer::Header();
    slotBytes_.assign(static_cast<std::size_t>(geometry_.slotSize), '\0');
    handles_ = std::move(handles);
    open_ = true;
    mode_ = Mode::kWrite;
    return true;
}

bool SharedMemLog::Clear() {
    if (mode_ != Mode::kWrite && mode_ != Mode::kClear) {
        return false;
    }
    platform::SharedMemory& block = handles_->block;
    ChannelLock& lock = handles_->lock;
    // If the semaphore is not held, the block is emptied anyway, unguarded.
    const bool held = lock.Acquire();
    // Through the descriptor, and only within the block as it is now. A block that shrinks in
    // between grows again by what is written past its end; it never faults the viewer.
    const std::size_t declared = static_cast<std::size_t>(geometry_.totalSize);
    // With totalSize at kHeaderSize + 1,275,000 and a block since shrunk to kHeaderSize + 1000,
    // only those 1000 bytes are zeroed.
    const std::size_t end = std::min(block.ActualSize().value_or(0), declared);
    // A block shorter than the header writes nothing, and Clear returns false.
    bool ok = end >= kHeaderSize;
    static const std::vector<std::byte> zeros(std::size_t{1} << 16);
    // Written in 64 KiB pieces: 1,275,000 slot bytes take 20 writes. Any short write stops the
    // loop.
    for (std::size_t at = kHeaderSize; ok && at < end; at += zeros.size()) {
        const std::size_t length = std::min(zeros.size(), end - at);
        ok = block.WriteAt(at, zeros.data(), length) == static_cast<long>(length);
    }
    if (ok) {
        // The indices are reset only after every slot has been zeroed.
        const std::array<std::int32_t, 3> empty{0, 0, -1};  // count, oldest, newest
        ok = block.WriteAt(kCountAt, empty.data(), sizeof empty) == static_cast<long>(sizeof empty);
    }
    if (held) {
        lock.Release();
    }
    cursor_ = 0;
    return ok;
}

// A closed channel or a short read gives 0, the same as a stored 0.
int SharedMemLog::Field(std::size_t offset) const {
    std::int32_t value = 0;
    if (handles_ == nullptr ||
        handles_->block.ReadAt(offset, &value, sizeof value) != static_cast<long>(sizeof value)) {
        return 0;
    }
    return value;
}

int SharedMemLog::Capacity() const {
    return Mapped() ? LogBuffer::Capacity() : geometry_.capacity;
}

int SharedMemLog::SlotSize() const {
    return Mapped() ? LogBuffer::SlotSize() : geometry_.slotSize;
}

// Read fresh at every call and clamped: -3 gives 0, and 9000 with capacity 5000 gives 5000.
int SharedMemLog::Count() const {
    if (Mapped()) {
        return LogBuffer::Count();
    }
    if (!open_) {
        return 0;
    }
    const int count = Field(kCountAt);
    return count < 0 ? 0 : std::min(count, geometry_.capacity);
}

LogBufferHeader SharedMemLog::Header() const {
    if (Mapped()) {
        return LogBuffer::Header();
    }
    std::array<std::byte, kHeaderSize> header{};
    if (!open_ || handles_->block.ReadAt(0, header.data(), header.size()) !=
                      static_cast<long>(header.size())) {
        // All fields are zero when closed or when the header no longer fits in the block.
        return {0, 0, 0, 0, 0, 0};
    }
    return ReadHeader(header.data());
}

SharedMemLog::SlotRead SharedMemLog::ReadLocked(int slot, std::string& out, bool first) {
    out.clear();
    if (!open_ || geometry_.capacity <= 0) {
        return SlotRead::kGone;
    }
    ChannelLock& lock = handles_->lock;
    const bool held = lock.Acquire();
    // kBusy comes only in caller-wait mode. Otherwise a failed Acquire still reads, and the read
    // is reported unlocked.
    if (!held && lock.TakeBusy()) {
        return SlotRead::kBusy;  // nothing read; the cursor stays
    }
    if (first) {
        // oldest is read under the same hold as the slot. An out-of-range value starts at slot 0.
        const int oldest = Field(kOldestAt);
        slot = oldest >= 0 && oldest < geometry_.capacity ? oldest : 0;
    }
    const std::size_t size = slotBytes_.size();
    // Slot 2 of 255 bytes starts at kHeaderSize + 510.
    const long got = handles_->block.ReadAt(kHeaderSize + static_cast<std::size_t>(slot) * size,
                                            slotBytes_.data(), size);
    if (held) {
        lock.Release();
    }
    // The cursor moves even when the read comes up short, so ReadNext continues past a gone slot.
    cursor_ = slot;
    if (got != static_cast<long>(size)) {
        return SlotRead::kGone;
    }
    // A slot without a NUL is read to its end.
    const void* nul = std::memchr(slotBytes_.data(), '\0', size);
    out.assign(slotBytes_.data(),
               nul != nullptr
                   ? static_cast<std::size_t>(static_cast<const char*>(nul) - slotBytes_.data())
                   : size);
    return held ? SlotRead::kLocked : SlotRead::kUnlocked;
}

SharedMemLog::SlotRead SharedMemLog::ReadFirst(std::string& out) {
    return ReadLocked(0, out, true);
}

SharedMemLog::SlotRead SharedMemLog::ReadNext(std::string& out) {
    // The ring wraps: with capacity 5000, cursor 4999 is followed by slot 0.
    const int next = cursor_ + 1 >= geometry_.capacity ? 0 : cursor_ + 1;
    return ReadLocked(next, out, false);
}

SharedMemLog::SlotRead SharedMemLog::ReadSlot(int slot, std::string& out) {
    // The cursor is saved and restored, so re-reads during Settle leave the ReadNext position
    // alone.
    const int at = cursor_;
    const SlotRead read =
        slot >= 0 && slot < geometry_.capacity ? ReadLocked(slot, out, false) : SlotRead::kGone;
    cursor_ = at;
    return read;
}

void SharedMemLog::First(std::string& out) {
    if (Mapped()) {
        LogBuffer::First(out);
    } else {
        // The SlotRead outcome is dropped. A failed read leaves out empty.
        ReadFirst(out);
    }
}

void SharedMemLog::Next(std::string& out) {
    if (Mapped()) {
        LogBuffer::Next(out);
    } else {
        ReadNext(out);
    }
}

ChannelSnapshot::ChannelSnapshot(std::string_view channelName) : channel_(channelName) {}

ChannelSnapshot::~ChannelSnapshot() = default;

bool ChannelSnapshot::Open() {
    if (!channel_.OpenForRead()) {
        return false;
    }
    // Created empty, then sized to the channel's geometry so Finish can hand over that geometry
    // with the entries.
    read_ = std::make_unique<LocalLog>(0, 0);
    if (!read_->Allocate(channel_.Capacity(), channel_.SlotSize())) {
        channel_.Close();
        return false;
    }
    // Entries added after this count are left for the next snapshot.
    count_ = channel_.Count();  // read once
    done_ = 0;
    ended_ = count_ == 0;
    return true;
}

void ChannelSnapshot::LeaveWaitsToCaller() {
    channel_.SetWaitsLeftToCaller(true);
}

void ChannelSnapshot::GiveUpLock() {
    channel_.AbandonLock();
    waiting_ = false;
}

bool ChannelSnapshot::ReadEntries(int most) {
    waiting_ = false;
    for (int n = 0; !ended_ && n < most; ++n) {
        const SharedMemLog::SlotRead read =
            done_ == 0 ? channel_.ReadFirst(text_) : channel_.ReadNext(text_);
        if (read == SharedMemLog::SlotRead::kBusy) {
            waiting_ = true;  // the caller comes back for this entry
            return false;
        }
        if (read == SharedMemLog::SlotRead::kGone) {
            ended_ = true;  // the block shrank under the snapshot: the next one shows what is there
            break;
        }
        const bool whole = read == SharedMemLog::SlotRead::kLocked;
        // While every entry is whole it goes straight into the log. From the first one read
        // without the semaphore on, entries wait here until those are settled, to keep their
        // order.
        if (whole && pending_.empty()) {
            read_->Append(text_);
        } else {
            // The slot is recorded so Settle can re-read exactly this entry.
            pending_.push_back({text_, channel_.CursorSlot(),
                                whole ? Pending::State::kWhole : Pending::State::kUnsettled});
        }
        // Reading stops once count_ entries have been read, even if the writer has added more
        // since Open.
        ended_ = ++done_ == count_;
    }
    return ended_;
}

bool ChannelSnapshot::Settling() const {
    // Stops after kSettleRounds rounds even if entries are still unsettled; those are left out by
    // Finish.
    return rounds_ < kSettleRounds &&
           std::any_of(pending_.begin(), pending_.end(),
                       [](const Pending& p) { return p.state == Pending::State::kUnsettled; });
}

void ChannelSnapshot::Settle() {
    ++rounds_;
    std::string again;
    for (Pending& entry : pending_) {
        if (entry.state != Pending::State::kUnsettled) {
            continue;
        }
        // ReadSlot leaves the cursor alone. Unsettled entries are re-read in their original order.
        const SharedMemLog::SlotRead read = channel_.ReadSlot(entry.slot, again);
        if (read == SharedMemLog::SlotRead::kBusy) {
            continue;  // read again in the next round
        }
        if (read == SharedMemLog::SlotRead::kGone) {
            entry.state = Pending::State::kDropped;  // its slot is no longer inside the block
        } else if (read == SharedMemLog::SlotRead::kLocked || again == entry.text) {
            entry.text = again;
            entry.state = Pending::State::kWhole;
        } else {
            // The new text becomes the baseline, so the entry needs two equal reads in a row.
            entry.text.swap(again);  // changed: it must read the same once more
        }
    }
}

ChannelSnapshot::Result ChannelSnapshot::Finish(LocalLog& log) {
    // read_ is null before a successful Open and after a Finish.
    if (read_ == nullptr) {
        return Result::kNoChannel;
    }
    for (const Pending& entry : pending_) {
        // Appended after the entries that went straight into read_, preserving channel order.
        // Dropped and unsettled entries are skipped.
        if (entry.state == Pending::State::kWhole) {
            read_->Append(entry.text);
        }
    }
    channel_.Close();
    // Entries there, and not one of them whole: the log shown stays rather than turn into none.
    const bool nothing = count_ > 0 && read_->Count() == 0;
    if (!nothing) {
        log.Swap(*read_);
    }
    read_.reset();
    pending_.clear();
    return nothing ? Result::kNothingSettled : Result::kTaken;
}

ChannelSnapshot::Result TakeLiveSnapshot(LocalLog& log, std::string_view channelName) {
    ChannelSnapshot snapshot(channelName);
    if (!snapshot.Open()) {
        return ChannelSnapshot::Result::kNoChannel;
    }
    // Wait mode is not left to the caller here, so each entry's Acquire may block for up to
    // EntryLockWait.
    snapshot.ReadEntries();
    // At most kSettleRounds pauses of kSettlePause: 300 ms with the defaults.
    while (snapshot.Settling()) {
        std::this_thread::sleep_for(ChannelSnapshot::kSettlePause);
        snapshot.Settle();
    }
    return snapshot.Finish(log);
}

bool ReadLiveChannel(LocalLog& log, std::string_view channelName) {
    return TakeLiveSnapshot(log, channelName) == ChannelSnapshot::Result::kTaken;
}

bool ClearLiveChannel(std::string_view channelName) {
    SharedMemLog channel(channelName);
    switch (channel.OpenForClear()) {
        case SharedMemLog::ClearOpen::kOpened:
            return channel.Clear();
        case SharedMemLog::ClearOpen::kNoChannel:
            // A missing channel has nothing to empty, so it counts as success.
            return true;
        case SharedMemLog::ClearOpen::kUnusable:
            return false;
    }
    return false;
}

}  // namespace scentra
