#pragma once

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Logging/LogBuffer.h"

namespace scentra {

class LocalLog;

// A ring in a named shared-memory block guarded by a named semaphore: the live log channel that
// the scanning control writes. Names derived from the channel name N:
//   local block      N
//   global block     Global\N (N itself when N already holds "Global")
//   local semaphore  NSemaphore
//   global semaphore <global block>Semaphore
// Reading looks for the global block first, then the local one. The header is written by another
// process: a block whose header does not agree with itself and with the block's size counts as no
// usable channel. A global channel is shared by the workstation's group, a local one is the
// user's own; an object that is another user's, or open to users outside the group, is refused
// (platform/ObjectAccess.h) and, like one the viewer may not open, reported once.
//
// The viewer never touches the block of a channel it reads or empties through a mapping: every
// process allowed to write the block can also shrink it, and a read through a mapping past the
// block's new end would kill the viewer (SIGBUS). It reads and writes through the block's
// descriptor instead, where a shrunk block gives a short read. Only a channel opened for writing
// (the writer's side, which owns its block) is mapped.
//
// Every entry operation takes the semaphore, but never waits longer than EntryLockWait(): a
// writer that died holding it must not freeze the viewer. After one such time-out this object
// only tries the semaphore without waiting; a slot read without it is reported as such, so that
// a snapshot can tell an entry that might be half-written from a whole one.
class SharedMemLog : public LogBuffer {
public:
    // Geometry of a block the writer side creates.
    static constexpr int kDefaultCapacity = 5000;
    static constexpr int kDefaultSlotSize = 255;
    static constexpr std::chrono::milliseconds kDefaultEntryLockWait{500};

    explicit SharedMemLog(std::string_view channelName);
    ~SharedMemLog() override;

    // Opens an existing channel read-only. False when there is none or it is not usable.
    virtual bool OpenForRead();
    // Opens the channel (global, else local) for writing, creating a local one of `capacity` slots
    // of `slotSize` bytes, the user's own, when there is none. An existing block keeps its
    // geometry. A channel goes away when the last process that has it open closes it.
    virtual bool OpenForWrite(int capacity, int slotSize);
    // Opens an existing channel (global, else local) to empty it: nothing is created.
    enum class ClearOpen { kOpened, kNoChannel, kUnusable };
    ClearOpen OpenForClear();
    void Close();

    // Empties the ring of a channel opened for writing or clearing (zeroed slots, count 0, oldest
    // 0, newest -1), holding the semaphore while it does.
    bool Clear();

    bool IsOpen() const { return open_; }
    bool IsGlobal() const { return global_; }
    // True when a semaphore wait of this object timed out; it then only tries the semaphore.
    bool LockAbandoned() const;

    const std::string& LocalBlockName() const { return localBlockName_; }
    const std::string& GlobalBlockName() const { return globalBlockName_; }
    const std::string& LocalSemaphoreName() const { return localSemaphoreName_; }
    const std::string& GlobalSemaphoreName() const { return globalSemaphoreName_; }

    void SetEntryLockWait(std::chrono::milliseconds wait);
    std::chrono::milliseconds EntryLockWait() const { return lockWait_; }
    // The wait for the semaphore left to the caller: a slot read that would wait reads nothing
    // and says so (kBusy), so that the caller can try again later without holding its thread,
    // until it gives the semaphore up (AbandonLock), after which reads only try it.
    void SetWaitsLeftToCaller(bool on);
    void AbandonLock();

    // LogBuffer's reading operations. On a channel opened for reading or clearing they go through
    // the descriptor (and a slot that is no longer inside the block reads as empty); on one opened
    // for writing they are LogBuffer's own. Through a LogBuffer reference the same.
    int Capacity() const override;
    int SlotSize() const override;
    int Count() const override;
    LogBufferHeader Header() const override;
    using LogBuffer::First;
    using LogBuffer::Next;
    void First(std::string& out) override;
    void Next(std::string& out) override;

    // How a slot read for a snapshot came out.
    enum class SlotRead {
        kLocked,    // read under the semaphore: the entry is whole
        kUnlocked,  // read without it: the writer may have been in the middle of it
        kGone,      // not (all) inside the block any more: it shrank
        kBusy,      // nothing read: the semaphore is held and the wait is the caller's
    };
    // First and Next of a channel opened for reading, saying how the slot was read.
    SlotRead ReadFirst(std::string& out);
    SlotRead ReadNext(std::string& out);
    // The slot the last ReadFirst or ReadNext read.
    int CursorSlot() const { return cursor_; }
    // Reads `slot` (0 to Capacity() - 1) again, the cursor left where it is.
    SlotRead ReadSlot(int slot, std::string& out);

private:
    class ChannelLock;
    struct Handles;
    enum class Mode { kClosed, kRead, kWrite, kClear };

    ClearOpen OpenExisting(bool writable);
    bool Mapped() const { return mode_ == Mode::kWrite; }
    int Field(std::size_t offset) const;
    SlotRead ReadLocked(int slot, std::string& out, bool first);

    std::string localBlockName_;
    std::string globalBlockName_;
    std::string localSemaphoreName_;
    std::string globalSemaphoreName_;
    bool global_ = false;
    bool open_ = false;
    Mode mode_ = Mode::kClosed;
    std::chrono::milliseconds lockWait_ = kDefaultEntryLockWait;
    bool waitsLeftToCaller_ = false;
    std::unique_ptr<Handles> handles_;
    // The geometry of a channel read through its descriptor, taken from its header once.
    LogBufferHeader geometry_{};
    int cursor_ = 0;
    std::string slotBytes_;
};

// A snapshot of a live channel, taken in steps: open, read every entry once, read again those
// read without the semaphore until they settle, and put what was read whole into a log. The
// entries come oldest first, each read under the channel's semaphore. An entry that had to be read
// without it (the wait timed out) is kept only when it reads the same again after a pause (or is
// read under the semaphore then), so an entry the writer was in the middle of is never shown; one
// that keeps changing, or whose slot is no longer inside the block, is left out of this snapshot.
// The steps let a caller spread the pauses over its own time, and tests act between them.
class ChannelSnapshot {
public:
    enum class Result {
        kTaken,           // the log holds the channel's entries now (none for an empty channel)
        kNoChannel,       // no usable channel; the log is as it was
        kNothingSettled,  // the channel held entries, but none could be read whole; the log is as
                          // it was (a slow writer held the semaphore all the while)
    };
    // The pause before each round of re-reads (a writer in the middle of an entry finishes it in
    // far less), and the most rounds.
    static constexpr std::chrono::milliseconds kSettlePause{100};
    static constexpr int kSettleRounds = 3;

    explicit ChannelSnapshot(std::string_view channelName);
    ~ChannelSnapshot();
    ChannelSnapshot(const ChannelSnapshot&) = delete;
    ChannelSnapshot& operator=(const ChannelSnapshot&) = delete;

    // The channel (tests shorten its semaphore wait).
    SharedMemLog& Channel() { return channel_; }
    // Opens the channel and reads its entry count, once: entries added meanwhile wait for the
    // next snapshot. False when there is no usable channel (or no memory for its entries).
    bool Open();
    // Reads up to `most` more entries, oldest first. True once every entry has been read (or the
    // block turned out to end before them).
    bool ReadEntries(int most = std::numeric_limits<int>::max());
    // The semaphore's wait left to the caller (SharedMemLog::SetWaitsLeftToCaller): ReadEntries
    // then stops where the semaphore is held (WaitingForLock) instead of waiting for it, and the
    // caller calls it again later, or gives the semaphore up (GiveUpLock) once it has waited
    // EntryLockWait() in all.
    void LeaveWaitsToCaller();
    bool WaitingForLock() const { return waiting_; }
    void GiveUpLock();
    // Whether entries read without the semaphore wait for another read and rounds are left: a
    // pause of kSettlePause, then Settle.
    bool Settling() const;
    // One round: every entry that has not settled is read again.
    void Settle();
    // Ends the snapshot: what was read whole replaces `log`'s entries, in the channel's order,
    // with the channel's geometry.
    Result Finish(LocalLog& log);

private:
    struct Pending {
        std::string text;
        int slot;
        enum class State { kWhole, kUnsettled, kDropped } state;
    };
    SharedMemLog channel_;
    std::unique_ptr<LocalLog> read_;  // the entries read whole, while none waits before them
    std::vector<Pending> pending_;    // from the first entry that had to be read without the lock
    int count_ = 0;
    int done_ = 0;
    bool ended_ = false;    // every entry read, or the block ended
    bool waiting_ = false;  // the last read found the semaphore held
    int rounds_ = 0;
    std::string text_;
};

// A snapshot of a live channel into `log` in one go (the pauses slept on the caller's thread).
ChannelSnapshot::Result TakeLiveSnapshot(LocalLog& log, std::string_view channelName);
// The same, true when `log` now holds the channel's entries.
bool ReadLiveChannel(LocalLog& log, std::string_view channelName);

// Empties a live channel. True when it was emptied, and when there is none (there is then nothing
// to empty); false when one is there but could not be opened or used.
bool ClearLiveChannel(std::string_view channelName);

}  // namespace scentra
