#include "Logging/SharedMemLog.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Logging/LocalLog.h"
#include "platform/NamedSemaphore.h"
#include "platform/SharedMemory.h"
#include "platform/SystemError.h"

namespace scentra {

namespace {

std::string GlobalName(std::string_view channel) {
    if (channel.find("Global") != std::string_view::npos) {
        return std::string(channel);
    }
    return "Global\\" + std::string(channel);
}

// A channel object that exists but cannot be used (no access, or refused as another user's or
// open to users outside the group) leaves the viewer without that channel; the reason is said
// once, not at every refresh. An object that is simply not there is no news.
void ReportUnusable(const std::string& object, int error, const std::string& reason) {
    if (error != ENOENT) {
        platform::ReportOnce("Cannot use the live log channel " + object, reason);
    }
}

}  // namespace

// The channel's named semaphore, used as a mutex. A wait that times out means the holder is
// gone or stuck; from then on this object stops locking rather than wait again for every entry.
class SharedMemLog::ChannelLock : public EntryLock {
public:
    explicit ChannelLock(std::chrono::milliseconds wait) : wait_(wait) {}
    platform::NamedSemaphore& Semaphore() { return semaphore_; }
    bool Abandoned() const { return abandoned_; }
    void SetWait(std::chrono::milliseconds wait) { wait_ = wait; }

    bool Acquire() override {
        if (abandoned_ || !semaphore_.IsOpen()) {
            return false;
        }
        switch (semaphore_.WaitFor(wait_)) {
            case platform::NamedSemaphore::WaitResult::Acquired:
                return true;
            case platform::NamedSemaphore::WaitResult::TimedOut:
                abandoned_ = true;
                return false;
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
};

struct SharedMemLog::Handles {
    explicit Handles(std::chrono::milliseconds wait) : lock(wait) {}
    platform::SharedMemory block;
    ChannelLock lock;
};

SharedMemLog::SharedMemLog(std::string_view channelName)
    : localBlockName_(channelName),
      globalBlockName_(GlobalName(channelName)),
      localSemaphoreName_(localBlockName_ + "Semaphore"),
      globalSemaphoreName_(globalBlockName_ + "Semaphore") {}

SharedMemLog::~SharedMemLog() {
    Close();
}

void SharedMemLog::SetEntryLockWait(std::chrono::milliseconds wait) {
    lockWait_ = wait;
    if (handles_) {
        handles_->lock.SetWait(wait);
    }
}

bool SharedMemLog::LockAbandoned() const {
    return handles_ && handles_->lock.Abandoned();
}

void SharedMemLog::Close() {
    SetLock(nullptr);
    Detach();
    handles_.reset();  // unmaps, closes, and removes what this object created
    open_ = false;
    global_ = false;
}

int SharedMemLog::ProbeSize() {
    global_ = false;
    platform::SharedMemory probe;
    if (probe.OpenExisting(globalBlockName_, platform::SharedMemory::Access::ReadOnly)) {
        global_ = true;
    } else {
        ReportUnusable(globalBlockName_, probe.LastError(), probe.LastErrorText());
        if (!probe.OpenExisting(localBlockName_, platform::SharedMemory::Access::ReadOnly)) {
            ReportUnusable(localBlockName_, probe.LastError(), probe.LastErrorText());
            return 0;
        }
    }
    const auto size = probe.ActualSize();
    if (!size || *size < sizeof(std::int32_t)) {
        return 0;
    }
    const auto* view = static_cast<const std::byte*>(probe.Map(sizeof(std::int32_t)));
    if (view == nullptr) {
        return 0;
    }
    return LogBuffer::ReadHeader(view).totalSize;  // only the first field is inside the mapping
}

bool SharedMemLog::OpenForRead() {
    Close();
    const int size = ProbeSize();
    if (size <= 0) {
        return false;
    }
    auto handles = std::make_unique<Handles>(lockWait_);
    const std::string& name = global_ ? globalBlockName_ : localBlockName_;
    if (!handles->block.OpenExisting(name, platform::SharedMemory::Access::ReadOnly)) {
        global_ = false;
        return false;
    }
    auto* view = static_cast<std::byte*>(handles->block.Map(static_cast<std::size_t>(size)));
    if (view == nullptr || Attach(view, handles->block.MappedLength()) == nullptr) {
        global_ = false;
        return false;
    }
    // Without the semaphore the reads run unlocked.
    const std::string& semaphoreName = global_ ? globalSemaphoreName_ : localSemaphoreName_;
    if (handles->lock.Semaphore().OpenExisting(semaphoreName)) {
        SetLock(&handles->lock);
    } else {
        ReportUnusable(semaphoreName, handles->lock.Semaphore().LastError(),
                       handles->lock.Semaphore().LastErrorText());
    }
    handles_ = std::move(handles);
    open_ = true;
    return true;
}

bool SharedMemLog::OpenForWrite(int capacity, int slotSize) {
    Close();
    auto handles = std::make_unique<Handles>(lockWait_);
    bool created = false;
    if (handles->block.OpenExisting(globalBlockName_, platform::SharedMemory::Access::ReadWrite)) {
        global_ = true;
    } else {
        ReportUnusable(globalBlockName_, handles->block.LastError(),
                       handles->block.LastErrorText());
        const long long size =
            static_cast<long long>(kHeaderSize) + static_cast<long long>(capacity) * slotSize;
        if (capacity < 0 || slotSize < 1 || size > std::numeric_limits<std::int32_t>::max()) {
            return false;
        }
        if (!handles->block.CreateOrOpen(localBlockName_, static_cast<std::size_t>(size))) {
            ReportUnusable(localBlockName_, handles->block.LastError(),
                           handles->block.LastErrorText());
            return false;
        }
        created = handles->block.Created();
        // Nothing but this object holds a block it created: it goes when this object closes it.
        handles->block.SetUnlinkOnClose(created);
    }
    auto* view = static_cast<std::byte*>(handles->block.Map());
    if (view == nullptr) {
        global_ = false;
        return false;
    }
    auto& semaphore = handles->lock.Semaphore();
    const std::string& semaphoreName = global_ ? globalSemaphoreName_ : localSemaphoreName_;
    if (semaphore.CreateOrOpen(semaphoreName, 1)) {
        semaphore.SetUnlinkOnClose(created && semaphore.Created());
        SetLock(&handles->lock);
    } else {
        ReportUnusable(semaphoreName, semaphore.LastError(), semaphore.LastErrorText());
    }
    const bool attached = created ? Init(view, handles->block.MappedLength(), capacity, slotSize)
                                  : Attach(view, handles->block.MappedLength()) != nullptr;
    if (!attached) {
        SetLock(nullptr);
        global_ = false;
        return false;
    }
    handles_ = std::move(handles);
    open_ = true;
    return true;
}

bool SharedMemLog::Clear() {
    if (!open_ || handles_->block.GetAccess() != platform::SharedMemory::Access::ReadWrite) {
        return false;
    }
    EntryLock* lock = Lock();
    const bool held = lock != nullptr && lock->Acquire();
    const bool reset = Reset();
    if (held) {
        lock->Release();
    }
    return reset;
}

bool ReadLiveChannel(LocalLog& log, std::string_view channelName) {
    SharedMemLog channel(channelName);
    if (!channel.OpenForRead()) {
        return false;
    }
    if (!log.Allocate(channel.Capacity(), channel.SlotSize())) {
        return false;
    }
    const int count = channel.Count();  // read once; entries added meanwhile wait for the next one
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i == 0) {
            channel.First(text);
        } else {
            channel.Next(text);
        }
        log.Append(text);
    }
    return true;
}

bool ClearLiveChannel(std::string_view channelName) {
    SharedMemLog channel(channelName);
    if (!channel.OpenForWrite(SharedMemLog::kDefaultCapacity, SharedMemLog::kDefaultSlotSize)) {
        return false;
    }
    channel.Clear();
    return true;
}

}  // namespace scentra
