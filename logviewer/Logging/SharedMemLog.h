#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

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
// Every entry operation takes the semaphore, but never waits longer than EntryLockWait(): a
// writer that died holding it must not freeze the viewer. After one such time-out the rest of
// this object's operations run without the lock.
class SharedMemLog : public LogBuffer {
public:
    // Geometry of a block the viewer creates itself.
    static constexpr int kDefaultCapacity = 5000;
    static constexpr int kDefaultSlotSize = 255;
    static constexpr std::chrono::milliseconds kDefaultEntryLockWait{500};

    explicit SharedMemLog(std::string_view channelName);
    ~SharedMemLog() override;

    // Opens an existing channel read-only. False when there is none or it is not usable.
    virtual bool OpenForRead();
    // Opens the channel (global, else local) for writing, creating a local one of `capacity` slots
    // of `slotSize` bytes, the user's own, when there is none. An existing block keeps its
    // geometry. A block created here is removed again by Close(), as nothing else keeps it alive.
    virtual bool OpenForWrite(int capacity, int slotSize);
    void Close();

    // Empties the ring of a channel opened for writing, holding the semaphore while it does.
    bool Clear();

    bool IsOpen() const { return open_; }
    bool IsGlobal() const { return global_; }
    // True when this object's semaphore wait once timed out and it now runs unlocked.
    bool LockAbandoned() const;

    const std::string& LocalBlockName() const { return localBlockName_; }
    const std::string& GlobalBlockName() const { return globalBlockName_; }
    const std::string& LocalSemaphoreName() const { return localSemaphoreName_; }
    const std::string& GlobalSemaphoreName() const { return globalSemaphoreName_; }

    void SetEntryLockWait(std::chrono::milliseconds wait);
    std::chrono::milliseconds EntryLockWait() const { return lockWait_; }

private:
    int ProbeSize();
    class ChannelLock;
    struct Handles;

    std::string localBlockName_;
    std::string globalBlockName_;
    std::string localSemaphoreName_;
    std::string globalSemaphoreName_;
    bool global_ = false;
    bool open_ = false;
    std::chrono::milliseconds lockWait_ = kDefaultEntryLockWait;
    std::unique_ptr<Handles> handles_;
};

// Snapshot of a live channel into `log`: re-sized to the channel's geometry, then the channel's
// entries appended oldest first, each read under the channel's semaphore. False (the log left as
// it was) when the channel is absent or not usable.
bool ReadLiveChannel(LocalLog& log, std::string_view channelName);

// Empties a live channel, creating an empty default-sized one when none exists (which goes again
// when it is closed). False when the channel could not be opened for writing.
bool ClearLiveChannel(std::string_view channelName);

}  // namespace scentra
