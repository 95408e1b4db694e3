#include "LiveLogWriter.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/ObjectAccess.h"

namespace simscanner {

namespace {

constexpr std::size_t kTotalSize = 0;
constexpr std::size_t kSlotSize = 4;
constexpr std::size_t kCapacity = 8;
constexpr std::size_t kCount = 12;
constexpr std::size_t kOldest = 16;
constexpr std::size_t kNewest = 20;

// A reader that died inside its entry would otherwise stop the control's log for good; after
// this long the entry is written without the lock (and later entries do not wait again).
constexpr std::chrono::milliseconds kLockLimit{1000};

}  // namespace

LiveLogWriter::LiveLogWriter(std::string channelName) : name_(std::move(channelName)) {}

LiveLogWriter::~LiveLogWriter() {
    Close();
}

std::int32_t LiveLogWriter::Field(std::size_t offset) const {
    std::int32_t value = 0;
    std::memcpy(&value, base_ + offset, sizeof value);
    return value;
}

void LiveLogWriter::SetField(std::size_t offset, std::int32_t value) {
    std::memcpy(base_ + offset, &value, sizeof value);
}

void LiveLogWriter::WriteEmptyRing(unsigned char* base, int capacity, int slotSize) {
    const std::size_t total =
        kHeaderSize + static_cast<std::size_t>(capacity) * static_cast<std::size_t>(slotSize);
    std::memset(base, 0, total);
    const std::int32_t header[6] = {static_cast<std::int32_t>(total), slotSize, capacity, 0, 0, -1};
    static_assert(sizeof header == kHeaderSize);
    std::memcpy(base, header, sizeof header);
}

void LiveLogWriter::InitRing() {
    WriteEmptyRing(base_, capacity_, slotSize_);
}

bool LiveLogWriter::OpenBlock(const std::string& name, bool create, std::size_t size, int capacity,
                              int slotSize) {
    // A new block is visible only with its header written, so no other writer or viewer ever
    // finds it half made.
    const auto initialise = [capacity, slotSize](void* view, std::size_t) {
        WriteEmptyRing(static_cast<unsigned char*>(view), capacity, slotSize);
        return true;
    };
    const bool opened = create
                            ? block_.CreateOrOpen(name, size, initialise)
                            : block_.OpenExisting(name, platform::SharedMemory::Access::ReadWrite);
    // No machine-wide channel to join is no problem; anything else is worth saying.
    if (!opened && (create || block_.LastError() != ENOENT)) {
        problems_.push_back({name, block_.LastErrorText()});
    }
    return opened;
}

bool LiveLogWriter::CheckBlockLocked(int capacity, int slotSize) {
    const auto actual = block_.ActualSize();
    if (!actual || *actual < kHeaderSize) {
        return false;
    }
    base_ = static_cast<unsigned char*>(block_.Map(*actual));
    if (base_ == nullptr) {
        return false;
    }
    // The header comes from whoever made the block; trust it only when it adds up.
    const std::int64_t total = Field(kTotalSize);
    const std::int64_t slot = Field(kSlotSize);
    const std::int64_t cap = Field(kCapacity);
    const bool consistent = slot > 1 && cap > 0 &&
                            total == static_cast<std::int64_t>(kHeaderSize) + cap * slot &&
                            static_cast<std::uint64_t>(total) <= *actual;
    if (consistent) {
        capacity_ = static_cast<int>(cap);
        slotSize_ = static_cast<int>(slot);
        return true;
    }
    const std::size_t wanted =
        kHeaderSize + static_cast<std::size_t>(capacity) * static_cast<std::size_t>(slotSize);
    if (wanted > *actual) {
        base_ = nullptr;
        return false;
    }
    capacity_ = capacity;
    slotSize_ = slotSize;
    InitRing();
    return true;
}

bool LiveLogWriter::OpenChannel(const std::string& blockName, bool create, int capacity,
                                int slotSize) {
    const std::size_t size =
        kHeaderSize + static_cast<std::size_t>(capacity) * static_cast<std::size_t>(slotSize);
    if (!OpenBlock(blockName, create, size, capacity, slotSize)) {
        return false;
    }
    const std::string semaphoreName = blockName + "Semaphore";
    if (!lock_.CreateOrOpen(semaphoreName, 1)) {
        problems_.push_back({semaphoreName, lock_.LastErrorText()});
        Close();
        return false;
    }
    // A block made by someone else may have been left inconsistent; two writers starting
    // together must not both take it for new, so it is checked under the lock.
    const bool locked = TakeLock();
    const bool usable = CheckBlockLocked(capacity, slotSize);
    if (locked) {
        lock_.Release();
    }
    if (!usable) {
        problems_.push_back({blockName, "its header does not agree with its size"});
        Close();
        return false;
    }
    return true;
}

bool LiveLogWriter::Open(int capacity, int slotSize) {
    Close();
    problems_.clear();
    if (capacity <= 0 || slotSize <= 1) {
        return false;
    }
    const std::string globalName =
        name_.find("Global") != std::string::npos ? name_ : "Global\\" + name_;
    // The members of the workstation's group share the machine-wide channel; anyone else has the
    // user's own (or joins a machine-wide one of the user's own, where one is there).
    const bool groupShared = platform::SharingFor(globalName).group != platform::kNoGroup;
    if (OpenChannel(globalName, groupShared, capacity, slotSize)) {
        global_ = true;
    } else if (!OpenChannel(name_, true, capacity, slotSize)) {
        return false;
    }
    return true;
}

void LiveLogWriter::Close() {
    block_.Close();
    lock_.Close();
    base_ = nullptr;
    capacity_ = 0;
    slotSize_ = 0;
    global_ = false;
}

bool LiveLogWriter::TakeLock() {
    using Result = platform::NamedSemaphore::WaitResult;
    if (lockStuck_) {
        // A semaphore has no owner to ask whether its holder still lives. Once a wait has run
        // out, the holder is taken for dead: the semaphore is only tried, so no entry waits for
        // it again, and it is used as before as soon as it is free.
        lockStuck_ = lock_.WaitFor(std::chrono::milliseconds(0)) != Result::Acquired;
        return !lockStuck_;
    }
    const Result result = lock_.WaitFor(kLockLimit);
    if (result == Result::TimedOut) {
        ++lockTimeouts_;
        lockStuck_ = true;
    }
    return result == Result::Acquired;
}

bool LiveLogWriter::Append(std::string_view text) {
    if (base_ == nullptr) {
        return false;
    }
    const bool locked = TakeLock();
    // The viewer empties the ring without the lock and another writer may share it, so the
    // ring fields are checked before they are used as indexes.
    std::int32_t count = Field(kCount);
    std::int32_t oldest = Field(kOldest);
    std::int32_t newest = Field(kNewest);
    const bool sane = count >= 0 && count <= capacity_ && oldest >= 0 && oldest < capacity_ &&
                      newest >= -1 && newest < capacity_ && (count == 0) == (newest == -1);
    if (!sane) {
        count = 0;
        oldest = 0;
        newest = -1;
    }
    std::int32_t next = newest + 1;
    if (next >= capacity_) {
        next = 0;
    }
    if (next == oldest && count > 0) {
        oldest = oldest + 1 >= capacity_ ? 0 : oldest + 1;
    } else {
        ++count;
    }
    unsigned char* slot =
        base_ + kHeaderSize + static_cast<std::size_t>(next) * static_cast<std::size_t>(slotSize_);
    const std::size_t slotBytes = static_cast<std::size_t>(slotSize_);
    const std::size_t n = text.size() < slotBytes - 1 ? text.size() : slotBytes - 1;
    std::memcpy(slot, text.data(), n);
    std::memset(slot + n, 0, slotBytes - n);
    SetField(kNewest, next);
    SetField(kOldest, oldest);
    SetField(kCount, count);
    if (locked) {
        lock_.Release();
    }
    return true;
}

}  // namespace simscanner
