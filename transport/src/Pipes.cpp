/*
 * Finds the scanner among the backend's device interfaces, opens it, sends the configuration block
 * if it is not yet configured, and binds the handle to one endpoint. The read pipe (overlapped,
 * kReadEndpoint) and the write pipe (not overlapped, kWriteEndpoint) each live in an atomic slot.
 * EnsurePipe fills an empty slot under that pipe's in-process mutex. ClosePipe empties a slot only
 * while it holds the pipe's named mutex, so SetMutexes must come first or every close fails.
 * Release empties both slots without any lock, and failures record the calling thread's last
 * status, some of them also being reported.
 */
#include "Pipes.h"

#include <chrono>
#include <thread>
#include <utility>

#include "SystemReport.h"

namespace dravik {

using namespace std::chrono_literals;

// kReadSize goes into bytes 8 to 11 low byte first: 4096 (0x00001000) gives 0x00, 0x10, 0x00,
// 0x00.
std::array<std::uint8_t, kConfigurationBlockSize> ConfigurationBlock() {
    std::array<std::uint8_t, kConfigurationBlockSize> block{};
    block[2] = 1;
    block[4] = 1;
    block[8] = static_cast<std::uint8_t>(kReadSize & 0xFF);
    block[9] = static_cast<std::uint8_t>((kReadSize >> 8) & 0xFF);
    block[10] = static_cast<std::uint8_t>((kReadSize >> 16) & 0xFF);
    block[11] = static_cast<std::uint8_t>((kReadSize >> 24) & 0xFF);
    return block;
}

Pipes::Pipes(DeviceBackend& backend, const std::atomic<std::uint32_t>& connectTimeOut,
             std::string vendorIdText)
    : backend_(backend), connectTimeOut_(connectTimeOut), vendorIdText_(std::move(vendorIdText)) {}

void Pipes::SetMutexes(platform::NamedMutex* readMutex, platform::NamedMutex* writeMutex) {
    readMutex_ = readMutex;
    writeMutex_ = writeMutex;
}

// Returns null both on failure and for another maker's device; only a failure sets the last
// status. A memory failure is reported, while other path failures stay silent.
DeviceHandle* Pipes::OpenOneDevice(DeviceSet& set, std::uint32_t index, bool overlapped) {
    std::string path;
    const Status detail = backend_.InterfacePath(set, index, path);
    if (detail == status::kNotEnoughMemory) {
        SetLastStatus(detail);
        ReportSystemError("DRAVIK - OpenOneDevice mem allocation failed");
        return nullptr;
    }
    if (detail != status::kSuccess) {
        SetLastStatus(detail);
        return nullptr;
    }
    std::string instanceId;
    if (backend_.InstanceId(set, index, instanceId) == status::kSuccess &&
        instanceId.find(vendorIdText_) == std::string::npos) {
        return nullptr;  // another maker's device; an unreadable id does not rule a device out
    }
    Status opened = status::kSuccess;
    DeviceHandle* handle = backend_.Open(path, overlapped, opened);
    if (handle == nullptr) {
        SetLastStatus(opened);
    }
    return handle;
}

// Walks the interfaces from index 0 and returns the first one OpenOneDevice accepts.
DeviceHandle* Pipes::OpenUsbDevice(bool overlapped) {
    Status code = status::kSuccess;
    std::unique_ptr<DeviceSet> set = backend_.OpenDeviceSet(code);
    if (!set) {
        SetLastStatus(code);
        ReportSystemError("DRAVIK - OpenUsbDevice #1");
        return nullptr;
    }
    for (std::uint32_t index = 0;; ++index) {
        code = backend_.EnumInterface(*set, index);
        if (code != status::kSuccess) {
            break;
        }
        if (DeviceHandle* handle = OpenOneDevice(*set, index, overlapped)) {
            return handle;
        }
    }
    // kNoMoreItems is the normal end of the walk, so only other enumeration failures are reported.
    // After a normal end the last status is whatever the last OpenOneDevice set, if anything.
    if (code != status::kNoMoreItems) {
        SetLastStatus(code);
        ReportSystemError("DRAVIK - OpenUsbDevice #2");
    }
    return nullptr;
}

DeviceHandle* Pipes::OpenPipe(bool overlapped, std::uint8_t endpoint) {
    DeviceHandle* handle = OpenUsbDevice(overlapped);
    // The time-out is read again on each pass, so a change takes effect mid-search. With a
    // time-out of 0 there is one search, one 1 s pause, then failure. With 10 there are 11
    // searches and 11 pauses.
    for (std::uint32_t attempt = 0; handle == nullptr;) {
        std::this_thread::sleep_for(1000ms);
        if (attempt >= connectTimeOut_.load(std::memory_order_relaxed)) {
            return nullptr;
        }
        ++attempt;
        handle = OpenUsbDevice(overlapped);
    }

    std::uint8_t configuration = 0;
    Status code = backend_.QueryConfiguration(handle, configuration);
    // A configuration of 0 means unconfigured; a device that already has one is not configured
    // again.
    if (code == status::kSuccess && configuration == 0) {
        const auto block = ConfigurationBlock();
        code = backend_.RequestConfiguration(handle, block);
    }
    if (code == status::kSuccess) {
        code = backend_.BindPipe(handle, endpoint);
    }
    // A failed query, configuration or bind closes the handle so it does not leak; the close's own
    // status is dropped.
    if (code != status::kSuccess) {
        SetLastStatus(code);
        backend_.Close(handle);
        return nullptr;
    }
    return handle;
}

// Checks the slot without the lock for the common already-open case, then again under the lock,
// because a thread that waited there may find the pipe opened meanwhile. The lock is held through
// OpenPipe, which can take seconds, so a second thread waits instead of opening a second handle.
bool Pipes::EnsurePipe(std::atomic<DeviceHandle*>& slot, std::mutex& opening, bool overlapped,
                       std::uint8_t endpoint) {
    if (slot.load(std::memory_order_acquire) != nullptr) {
        return true;
    }
    std::lock_guard lock(opening);
    if (slot.load(std::memory_order_acquire) != nullptr) {
        return true;
    }
    DeviceHandle* handle = OpenPipe(overlapped, endpoint);
    if (handle == nullptr) {
        return false;
    }
    // The release store pairs with the acquire loads in ReadPipe and WritePipe, which therefore
    // see a fully opened handle.
    slot.store(handle, std::memory_order_release);
    return true;
}

bool Pipes::EnsureReadPipe() {
    return EnsurePipe(readPipe_, openingRead_, /*overlapped=*/true, kReadEndpoint);
}

bool Pipes::EnsureWritePipe() {
    return EnsurePipe(writePipe_, openingWrite_, /*overlapped=*/false, kWriteEndpoint);
}

bool Pipes::ClosePipe(std::atomic<DeviceHandle*>& slot, platform::NamedMutex* mutex,
                      std::chrono::milliseconds limit, const char* waitFailedTag,
                      const char* abandonedTag, const char* closeTag) {
    using Lock = platform::NamedMutex::LockResult;
    // A null mutex counts as a failed wait and becomes kInvalidParameter below.
    const Lock waited = mutex != nullptr ? mutex->Lock(limit) : Lock::Failed;
    bool closed = false;
    switch (waited) {
        case Lock::Abandoned:
            // Its holder ended half-way through using the pipe: leave the pipe alone.
            SetLastStatus(status::kAbandonedWait);
            ReportSystemError(abandonedTag);
            break;
        // A timed-out wait is reported under the same tag as an abandoned one.
        case Lock::TimedOut:
            SetLastStatus(status::kTimeout);
            ReportSystemError(abandonedTag);
            break;
        case Lock::Failed:
            SetLastStatus(mutex != nullptr ? StatusFromErrno(mutex->LastError())
                                           : status::kInvalidParameter);
            ReportSystemError(waitFailedTag);
            break;
        case Lock::Acquired: {
            DeviceHandle* handle = slot.load(std::memory_order_acquire);
            // An empty slot counts as closed.
            if (handle == nullptr) {
                closed = true;
                break;
            }
            const Status code = backend_.Close(handle);
            if (code == status::kSuccess) {
                slot.store(nullptr, std::memory_order_release);
                closed = true;
            } else {
                SetLastStatus(code);
                ReportSystemError(closeTag);
            }
            break;
        }
    }
    // An abandoned wait still makes this thread the owner, so the mutex is let go for other
    // processes. After a timeout or failure nothing is owned.
    if (waited == Lock::Acquired || waited == Lock::Abandoned) {
        mutex->Unlock();
    }
    return closed;
}

// exchange takes each handle and empties its slot in one step. Close statuses are ignored here.
void Pipes::Release() {
    for (std::atomic<DeviceHandle*>* slot : {&readPipe_, &writePipe_}) {
        if (DeviceHandle* handle = slot->exchange(nullptr)) {
            backend_.Close(handle);
        }
    }
}

bool Pipes::CloseReadPipe() {
    return ClosePipe(readPipe_, readMutex_, kPipeMutexWait, "Dravik - Close Read Pipe #1",
                     "Dravik - Close Read Pipe #2", "DRAVIK CloseReadPipe #3");
}

bool Pipes::CloseWritePipe(std::chrono::milliseconds limit) {
    return ClosePipe(writePipe_, writeMutex_, limit, "Dravik - Close Write Pipe #1",
                     "Dravik - Close Write Pipe #2", "DRAVIK Close Write Pipe #3");
}

}  // namespace dravik
