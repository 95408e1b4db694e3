/*
 * Simulates the device side of the transport library. One mutex guards every device, handle,
 * fault, hold and data-source field, and a single condition variable wakes waiters after any
 * change. Tests set up devices, input, replies and faults through the control methods; the device
 * layer then searches, opens by a path a search returned, binds a pipe, and reads or writes. Each
 * handle records the device generation it was opened at, and unplugging raises the generation, so
 * older handles and paths stop working. Reads serve queued bytes before the rate-limited stream,
 * and a read with nothing to hand out stays pending until WaitRead completes it.
 */
#include "usbsim/SimulatedBus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#ifndef USBSIM_VENDOR_ID_TEXT
// A definition supplied by the build wins over this one. Only the vendor part of the default
// instance id comes from here; the rest is fixed in DefaultInstanceId.
#define USBSIM_VENDOR_ID_TEXT "VID_1209"
#endif

namespace usbsim {

namespace {

// The transport library's status codes that the device itself produces.
constexpr Status kSuccess = 0;
constexpr Status kInvalidFunction = 1;
constexpr Status kInvalidParameter = 87;
constexpr Status kNoMoreItems = 259;
// Returned by StartRead when a read cannot be served at once; the caller must then use WaitRead
// and ReadResult.
constexpr Status kIoPending = 997;
constexpr Status kDeviceNotConnected = 1167;
constexpr Status kEndpointStalled = 0xE0007000;

// The table runs this many bytes past one period, repeating its start, so StreamBytes can return a
// pointer from any position and 65536 bytes can be read straight through the wrap without a
// modulo.
constexpr std::uint64_t kTableSlack = 65536;
// Written keeps at most 1 MiB. A write that would pass this limit is not recorded, but it is still
// answered.
constexpr std::size_t kWrittenKept = 1 << 20;

// Built once on first use through static initialization, which is thread-safe. The constructor
// calls it so the cost is paid before any read.
const std::uint8_t* StreamTable() {
    static const std::unique_ptr<std::uint8_t[]> table = [] {
        // A 64-bit xorshift generator fills one period, taking the top byte of each state, so the
        // content is the same on every run.
        auto bytes = std::make_unique<std::uint8_t[]>(kStreamPeriod + kTableSlack);
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        for (std::uint64_t i = 0; i < kStreamPeriod; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            bytes[i] = static_cast<std::uint8_t>(state >> 56);
        }
        // Copies the first kTableSlack bytes after the period. For example, reading 10 bytes from
        // position kStreamPeriod-1 gives the last table byte and then bytes 0 to 8, matching
        // StreamByte.
        std::memcpy(bytes.get() + kStreamPeriod, bytes.get(), kTableSlack);
        return bytes;
    }();
    return table.get();
}

std::string DefaultInstanceId() {
    return std::string("USB\\") + USBSIM_VENDOR_ID_TEXT + "&PID_0001\\SIM0001";
}

}  // namespace

// Positions p and p + kStreamPeriod give the same byte. A skipped range therefore shows as a jump
// in the byte sequence.
std::uint8_t StreamByte(std::uint64_t position) {
    return StreamTable()[position % kStreamPeriod];
}

// The pointer is good for at least kTableSlack bytes because the table repeats its start after the
// period.
const std::uint8_t* StreamBytes(std::uint64_t position) {
    return StreamTable() + position % kStreamPeriod;
}

SimulatedBus& SimulatedBus::Instance() {
    // Never destroyed: a process that ends with the port open unloads the transport library
    // after the static objects are gone, and its close still talks to the bus.
    static SimulatedBus* bus = new SimulatedBus;
    return *bus;
}

// Builds the stream table before any lock is taken and starts in the Reset state, so the first
// test sees one configured scanner.
SimulatedBus::SimulatedBus() {
    StreamTable();
    ResetLocked();
}

// The caller holds mutex_, or is the constructor. Handles are dropped without a close, so old ids
// become unknown: Close on one returns invalid-parameter and QueryConfiguration returns
// device-not-connected. nextHandle_ is kept, so new ids never repeat old ones.
void SimulatedBus::ResetLocked() {
    devices_.clear();
    Device device;
    device.config.instanceId = DefaultInstanceId();
    devices_.push_back(device);
    handles_.clear();
    faults_.clear();
    hold_ = HoldState::None;
    shortWriteArmed_ = false;
    queued_.clear();
    queuedOffset_ = 0;
    rate_ = 0;
    rateBase_ = 0;
    streamPosition_ = 0;
    gaps_.clear();
    echo_ = true;
    replies_.clear();
    written_.clear();
    lastBlock_.clear();
    counters_ = {};
}

// The notification wakes any WaitRead; it finds its handle gone and fails.
void SimulatedBus::Reset() {
    Lock lock(mutex_);
    ResetLocked();
    changed_.notify_all();
}

// Returns the new device's index, the number Unplug, Replug and Stall take. The device is present
// at once and shows in the next Search.
std::size_t SimulatedBus::AddDevice(const DeviceConfig& config) {
    Lock lock(mutex_);
    Device device;
    device.config = config;
    if (device.config.instanceId.empty()) {
        device.config.instanceId = DefaultInstanceId();
    }
    device.configuration = config.configuration;
    devices_.push_back(device);
    return devices_.size() - 1;
}

// Raising every generation ends all handles and search paths. After a later Replug, devices come
// back under new paths only.
void SimulatedBus::RemoveAllDevices() {
    Lock lock(mutex_);
    for (Device& device : devices_) {
        device.present = false;
        ++device.generation;
    }
    changed_.notify_all();
}

void SimulatedBus::Unplug(std::size_t device, std::uint64_t lostBytes) {
    Lock lock(mutex_);
    if (device >= devices_.size()) {
        return;
    }
    devices_[device].present = false;
    ++devices_[device].generation;
    // Gaps are recorded only while a stream is running. The position jumps past the lost bytes: at
    // position 1000 with lostBytes 24 the gap is {1000, 24}, and reads resume at 1024.
    if (lostBytes > 0 && rate_ > 0) {
        gaps_.push_back({streamPosition_, lostBytes});
        streamPosition_ += lostBytes;
    }
    changed_.notify_all();
}

// Keeps the generation raised by the unplug, so handles from before stay dead. It also clears a
// stall and restores the plug-in configuration, undoing any RequestConfiguration.
void SimulatedBus::Replug(std::size_t device) {
    Lock lock(mutex_);
    if (device >= devices_.size()) {
        return;
    }
    Device& d = devices_[device];
    d.present = true;
    d.halted = false;
    d.configuration = d.config.configuration;
    changed_.notify_all();
}

void SimulatedBus::QueueInput(std::span<const std::uint8_t> bytes) {
    Lock lock(mutex_);
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
    changed_.notify_all();
}

// Restarting the clock at the current position counts bytes only from now. A rate of 1000 set at
// position 5000 lets reads reach position 5500 after half a second.
void SimulatedBus::SetStreamRate(double bytesPerSecond) {
    Lock lock(mutex_);
    rate_ = bytesPerSecond;
    rateStart_ = std::chrono::steady_clock::now();
    rateBase_ = streamPosition_;
    changed_.notify_all();
}

std::uint64_t SimulatedBus::StreamPosition() const {
    Lock lock(mutex_);
    return streamPosition_;
}

std::vector<Gap> SimulatedBus::StreamGaps() const {
    Lock lock(mutex_);
    return gaps_;
}

void SimulatedBus::AddReply(std::vector<std::uint8_t> request, std::vector<std::uint8_t> reply) {
    Lock lock(mutex_);
    replies_.emplace_back(std::move(request), std::move(reply));
}

void SimulatedBus::SetEcho(bool on) {
    Lock lock(mutex_);
    echo_ = on;
}

std::vector<std::uint8_t> SimulatedBus::Written() const {
    Lock lock(mutex_);
    return written_;
}

// Replaces any earlier plan for the same operation, so only one fault plan per operation is
// active.
void SimulatedBus::FailNext(Operation operation, Status code, unsigned times, unsigned skip) {
    Lock lock(mutex_);
    faults_[operation] = {code, times, skip};
    changed_.notify_all();
}

void SimulatedBus::ShortWriteNext(std::uint32_t bytes) {
    Lock lock(mutex_);
    shortWrite_ = bytes;
    shortWriteArmed_ = true;
}

void SimulatedBus::Stall(std::size_t device) {
    Lock lock(mutex_);
    if (device < devices_.size()) {
        devices_[device].halted = true;
    }
    changed_.notify_all();
}

// Only one hold is armed at a time; arming again replaces the operation.
void SimulatedBus::HoldNext(Operation operation) {
    Lock lock(mutex_);
    hold_ = HoldState::Armed;
    holdOperation_ = operation;
}

// Returns the predicate's result, so a hold reached before this call counts too.
bool SimulatedBus::WaitUntilHeld(std::chrono::milliseconds limit) {
    Lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return hold_ == HoldState::Held; });
}

void SimulatedBus::ReleaseHeld() {
    Lock lock(mutex_);
    hold_ = HoldState::None;
    changed_.notify_all();
}

// Called with the lock held. The wait releases mutex_, so the test thread can take it for
// WaitUntilHeld and ReleaseHeld, and other bus calls can run meanwhile. The hold fires once:
// ReleaseHeld or Reset sets None, so the next call passes straight through.
void SimulatedBus::HoldIfAsked(Lock& lock, Operation operation) {
    if (hold_ != HoldState::Armed || holdOperation_ != operation) {
        return;
    }
    hold_ = HoldState::Held;
    changed_.notify_all();
    changed_.wait(lock, [&] { return hold_ != HoldState::Held; });
}

Counters SimulatedBus::Snapshot() const {
    Lock lock(mutex_);
    return counters_;
}

std::vector<std::uint8_t> SimulatedBus::LastConfigurationBlock() const {
    Lock lock(mutex_);
    return lastBlock_;
}

// Any handle counts, not a particular one; the condition is rechecked on every change
// notification.
bool SimulatedBus::WaitForPendingRead(std::chrono::milliseconds limit) {
    Lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return std::any_of(handles_.begin(), handles_.end(),
                           [](const auto& h) { return h.second.read == ReadState::Pending; });
    });
}

// Skips are used up before failures. With times 2 and skip 1, the first call succeeds, the next
// two return the code, and then the entry is erased so later calls succeed.
bool SimulatedBus::TakeFault(Operation operation, Status& code) {
    auto it = faults_.find(operation);
    if (it == faults_.end()) {
        return false;
    }
    Fault& fault = it->second;
    if (fault.skip > 0) {
        --fault.skip;
        return false;
    }
    // The code is written only on a failure. Callers therefore preset it to the value they return
    // otherwise, as EndOfEnumeration does with no-more-items.
    code = fault.code;
    if (--fault.times == 0) {
        faults_.erase(it);
    }
    return true;
}

// A handle lives only while its device is present and has not been unplugged since the open.
// Replug alone does not revive it.
bool SimulatedBus::Alive(const Handle& handle) const {
    const Device& device = devices_[handle.device];
    return device.present && device.generation == handle.generation;
}

SimulatedBus::Handle* SimulatedBus::Find(int handle) {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second;
}

// None when the stream is stopped, unlimited at infinite rate, otherwise the bytes due since
// SetStreamRate minus those taken. Example: rate 2000, 0.25 s after the rate was set at position
// 0, with the position now at 300, gives 500 - 300 = 200.
std::uint64_t SimulatedBus::StreamAvailable(std::chrono::steady_clock::time_point now) const {
    if (rate_ <= 0) {
        return 0;
    }
    if (std::isinf(rate_)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    const double seconds = std::chrono::duration<double>(now - rateStart_).count();
    const auto budget = rateBase_ + static_cast<std::uint64_t>(seconds * rate_);
    return budget > streamPosition_ ? budget - streamPosition_ : 0;
}

// The caller holds the lock. Queued bytes come first and a read never mixes sources: with 3 queued
// bytes and size 10 it returns those 3 and leaves the stream for the next read.
std::uint32_t SimulatedBus::TakeInput(std::uint8_t* buffer, std::uint32_t size) {
    if (queuedOffset_ < queued_.size()) {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::size_t>(size, queued_.size() - queuedOffset_));
        std::memcpy(buffer, queued_.data() + queuedOffset_, count);
        queuedOffset_ += count;
        // Emptying the queue resets the offset, so the vector does not keep consumed bytes.
        if (queuedOffset_ == queued_.size()) {
            queued_.clear();
            queuedOffset_ = 0;
        }
        counters_.bytesRead += count;
        return count;
    }
    const std::uint64_t available = StreamAvailable(std::chrono::steady_clock::now());
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, available));
    if (count > 0) {
        std::memcpy(buffer, StreamBytes(streamPosition_), count);
        streamPosition_ += count;
        counters_.bytesRead += count;
    }
    return count;
}

Status SimulatedBus::Search(std::vector<Entry>& entries) {
    Lock lock(mutex_);
    // The hold comes before the count and the fault check, so a held search is not counted until
    // it is released.
    HoldIfAsked(lock, Operation::Search);
    ++counters_.searches;
    Status code = kSuccess;
    if (TakeFault(Operation::Search, code)) {
        return code;
    }
    // Entries are replaced only on success; an injected failure leaves the caller's vector as it
    // was.
    entries.clear();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].present) {
            entries.push_back(
                {i, "sim:" + std::to_string(i) + ":" + std::to_string(devices_[i].generation),
                 devices_[i].config.instanceId, devices_[i].config.instanceIdReadable});
        }
    }
    return kSuccess;
}

Status SimulatedBus::EndOfEnumeration() {
    Lock lock(mutex_);
    Status code = kNoMoreItems;
    TakeFault(Operation::Enumeration, code);
    return code;
}

Status SimulatedBus::Detail() {
    Lock lock(mutex_);
    Status code = kSuccess;
    TakeFault(Operation::Detail, code);
    return code;
}

Status SimulatedBus::Open(const std::string& path, int& handle) {
    Lock lock(mutex_);
    Status code = kSuccess;
    if (TakeFault(Operation::Open, code)) {
        return code;
    }
    // "sim:<device>:<generation>": a path from before an unplug no longer opens.
    std::size_t device = 0;
    std::uint64_t generation = 0;
    if (std::sscanf(path.c_str(), "sim:%zu:%lu", &device, &generation) != 2 ||
        device >= devices_.size() || !devices_[device].present ||
        devices_[device].generation != generation) {
        return kDeviceNotConnected;
    }
    Handle h;
    h.device = device;
    h.generation = generation;
    // Ids come from a counter that is never reset, so an id from a closed handle or from before a
    // Reset is never handed out again.
    handle = nextHandle_++;
    handles_[handle] = h;
    ++counters_.opens;
    ++counters_.handlesOpen;
    return kSuccess;
}

Status SimulatedBus::Close(int handle) {
    Lock lock(mutex_);
    Status code = kSuccess;
    if (TakeFault(Operation::Close, code)) {
        return code;
    }
    // An unknown or already closed id gives invalid-parameter. Closing drops the handle along with
    // any read on it, and the notification lets a waiting WaitRead see it gone.
    if (handles_.erase(handle) == 0) {
        return kInvalidParameter;
    }
    ++counters_.closes;
    --counters_.handlesOpen;
    changed_.notify_all();
    return kSuccess;
}

Status SimulatedBus::QueryConfiguration(int handle, std::uint8_t& value) {
    Lock lock(mutex_);
    ++counters_.configQueries;
    Status code = kSuccess;
    if (TakeFault(Operation::QueryConfiguration, code)) {
        return code;
    }
    Handle* h = Find(handle);
    if (h == nullptr || !Alive(*h)) {
        return kDeviceNotConnected;
    }
    value = devices_[h->device].configuration;
    return kSuccess;
}

Status SimulatedBus::RequestConfiguration(int handle, std::span<const std::uint8_t> block) {
    Lock lock(mutex_);
    ++counters_.configRequests;
    // The block is recorded before the fault and validity checks, so LastConfigurationBlock also
    // shows a rejected request.
    lastBlock_.assign(block.begin(), block.end());
    Status code = kSuccess;
    if (TakeFault(Operation::RequestConfiguration, code)) {
        return code;
    }
    Handle* h = Find(handle);
    if (h == nullptr || !Alive(*h)) {
        return kDeviceNotConnected;
    }
    // The configuration value is the 16-bit word at offset 2.
    if (block.size() != 260 || (block[2] | (block[3] << 8)) == 0) {
        return kInvalidParameter;
    }
    devices_[h->device].configuration = block[2];
    return kSuccess;
}

Status SimulatedBus::Bind(int handle, std::uint8_t endpoint) {
    Lock lock(mutex_);
    ++counters_.binds;
    Status code = kSuccess;
    if (TakeFault(Operation::Bind, code)) {
        return code;
    }
    Handle* h = Find(handle);
    if (h == nullptr || !Alive(*h)) {
        return kDeviceNotConnected;
    }
    Device& device = devices_[h->device];
    // Only endpoints 0x82 and 0x02 bind, and only on a configured device. A later Bind replaces
    // the handle's endpoint, so a handle serves one direction at a time.
    if ((endpoint != 0x82 && endpoint != 0x02) || device.configuration == 0) {
        return kInvalidFunction;
    }
    h->endpoint = endpoint;
    if (endpoint == 0x82) {
        device.halted = false;  // binding resets the pipe
    }
    return kSuccess;
}

Status SimulatedBus::StartRead(int handle, std::uint8_t* buffer, std::uint32_t size,
                               std::uint32_t& transferred) {
    Lock lock(mutex_);
    ++counters_.readsStarted;
    transferred = 0;
    Handle* h = Find(handle);
    if (h == nullptr) {
        return kInvalidParameter;
    }
    if (!Alive(*h)) {
        return kDeviceNotConnected;
    }
    // A read needs a handle bound to 0x82 and allows only one read per handle at a time.
    if (h->endpoint != 0x82 || h->read != ReadState::Idle) {
        return kInvalidFunction;
    }
    Status code = kSuccess;
    if (TakeFault(Operation::ReadStart, code)) {
        return code;
    }
    // The ReadStart fault is taken before the stall check, so an injected code wins over a stall.
    if (devices_[h->device].halted) {
        return kEndpointStalled;
    }
    h->completionFault = 0;
    h->faultBringsBytes = false;
    // A completion fault comes from ReadCompletion first and only then from
    // ReadCompletionWithBytes. Either one is stored on the handle for WaitRead to deliver.
    if (!TakeFault(Operation::ReadCompletion, h->completionFault)) {
        h->faultBringsBytes = TakeFault(Operation::ReadCompletionWithBytes, h->completionFault);
    }
    // An armed completion or wait fault makes the read go pending even when data is ready, so
    // WaitRead delivers the fault instead of an immediate success skipping it.
    const bool waitFault = faults_.count(Operation::ReadWait) != 0;
    if (h->completionFault == 0 && !waitFault) {
        transferred = TakeInput(buffer, size);
        if (transferred > 0) {
            return kSuccess;
        }
    }
    // The buffer must stay valid until ReadResult or CancelRead, because WaitRead copies data into
    // it later.
    h->read = ReadState::Pending;
    h->buffer = buffer;
    h->size = size;
    ++counters_.readsPending;
    changed_.notify_all();
    return kIoPending;
}

SimulatedBus::WaitResult SimulatedBus::WaitRead(int handle, std::chrono::milliseconds limit,
                                                Status& status) {
    Lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The order of checks sets priority: an already completed read, then a wait fault, an unplug,
    // a completion fault without bytes, a stall, and finally data.
    for (;;) {
        Handle* h = Find(handle);
        if (h == nullptr || h->read == ReadState::Idle) {
            status = kInvalidParameter;
            return WaitResult::Failed;
        }
        if (h->read == ReadState::Completed) {
            return WaitResult::Completed;
        }
        Status code = kSuccess;
        if (TakeFault(Operation::ReadWait, code)) {
            status = code;
            return WaitResult::Failed;
        }
        if (!Alive(*h)) {
            h->read = ReadState::Completed;
            h->code = kDeviceNotConnected;
            h->transferred = 0;
            return WaitResult::Completed;
        }
        if (h->completionFault != 0 && !h->faultBringsBytes) {
            h->read = ReadState::Completed;
            h->code = h->completionFault;
            h->transferred = 0;
            return WaitResult::Completed;
        }
        if (devices_[h->device].halted) {
            h->read = ReadState::Completed;
            h->code = kEndpointStalled;
            h->transferred = 0;
            return WaitResult::Completed;
        }
        // A with-bytes completion fault ends here, carrying both the data and the fault code.
        const std::uint32_t got = TakeInput(h->buffer, h->size);
        if (got > 0) {
            h->read = ReadState::Completed;
            h->code = h->completionFault;
            h->transferred = got;
            return WaitResult::Completed;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return WaitResult::TimedOut;
        }
        // Without a slow stream, the wait lasts until a change notification or the deadline. A
        // slow stream is polled every 1/rate seconds but never more often than every 100
        // microseconds: rate 1000 wakes every millisecond, rate 1e6 every 100 microseconds.
        auto wake = deadline;
        if (rate_ > 0 && !std::isinf(rate_)) {
            // The next byte of a slow stream is due after 1/rate seconds at most.
            const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(1.0 / rate_));
            wake = std::min(deadline, now + std::max(step, std::chrono::steady_clock::duration(
                                                               std::chrono::microseconds(100))));
        }
        changed_.wait_until(lock, wake);
    }
}

// Collects a completed read and returns the handle to Idle so another StartRead may follow. Called
// before completion, it returns invalid-parameter with zero bytes.
Status SimulatedBus::ReadResult(int handle, std::uint32_t& transferred) {
    Lock lock(mutex_);
    Handle* h = Find(handle);
    transferred = 0;
    if (h == nullptr || h->read != ReadState::Completed) {
        return kInvalidParameter;
    }
    h->read = ReadState::Idle;
    h->buffer = nullptr;
    transferred = h->transferred;
    return h->code;
}

// Cancelling discards a pending or completed read; bytes a completed read already took from the
// queue or stream are not handed out again. On an idle handle it does nothing and is not counted.
void SimulatedBus::CancelRead(int handle) {
    Lock lock(mutex_);
    Handle* h = Find(handle);
    if (h != nullptr && h->read != ReadState::Idle) {
        h->read = ReadState::Idle;
        h->buffer = nullptr;
        ++counters_.cancels;
    }
}

Status SimulatedBus::Write(int handle, const std::uint8_t* data, std::uint32_t size,
                           std::uint32_t& written) {
    Lock lock(mutex_);
    // The hold comes before the handle checks, so a held write blocks even on a dead handle.
    HoldIfAsked(lock, Operation::Write);
    ++counters_.writes;
    written = 0;
    Handle* h = Find(handle);
    if (h == nullptr) {
        return kInvalidParameter;
    }
    if (!Alive(*h)) {
        return kDeviceNotConnected;
    }
    if (h->endpoint != 0x02) {
        return kInvalidFunction;
    }
    Status code = kSuccess;
    if (TakeFault(Operation::Write, code)) {
        return code;
    }
    // A short write applies once: ShortWriteNext(4) on a 10-byte write reports 4 written, and only
    // those 4 bytes are recorded and answered.
    written = size;
    if (shortWriteArmed_) {
        written = std::min(size, shortWrite_);
        shortWriteArmed_ = false;
    }
    if (written_.size() + written <= kWrittenKept) {
        written_.insert(written_.end(), data, data + written);
    }
    const std::vector<std::uint8_t> request(data, data + written);
    bool answered = false;
    // A reply needs an exact match with the whole written request; the first match wins and a
    // matched write is not echoed. Replies and echoes both go to the input queue, so reads get
    // them before stream bytes.
    for (const auto& [expected, reply] : replies_) {
        if (expected == request) {
            queued_.insert(queued_.end(), reply.begin(), reply.end());
            answered = true;
            break;
        }
    }
    if (!answered && echo_) {
        queued_.insert(queued_.end(), request.begin(), request.end());
    }
    changed_.notify_all();
    return kSuccess;
}

}  // namespace usbsim
