#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// A simulated USB bus with scanners on it, standing in for the scanner, its kernel driver and the
// system's device list. One bus per process. Tests, the benchmark and the demo drive it through
// the first half of the class; the simulated device layer of the transport library calls the
// second half. Status values are the transport library's status codes.
namespace usbsim {

using Status = std::uint32_t;

enum class Operation {
    Search,       // listing the present devices
    Enumeration,  // the enumeration after the last present device (instead of "no more")
    Detail,       // reading an interface's device path
    Open,
    Close,
    QueryConfiguration,
    RequestConfiguration,
    Bind,
    ReadStart,                // the read request itself fails
    ReadWait,                 // the wait for a pending read fails
    ReadCompletion,           // a pending read completes with the code and no bytes
    ReadCompletionWithBytes,  // a pending read completes with the code and the bytes the
                              // device has for it, once it has some
    Write,
};

struct DeviceConfig {
    std::string instanceId;  // empty: the default scanner id
    bool instanceIdReadable = true;
    std::uint8_t configuration = 1;  // the value after plug-in; 0 = not configured
};

struct Counters {
    std::uint64_t searches = 0;
    std::uint64_t opens = 0;
    std::uint64_t closes = 0;
    std::uint64_t handlesOpen = 0;
    std::uint64_t configQueries = 0;
    std::uint64_t configRequests = 0;
    std::uint64_t binds = 0;
    std::uint64_t readsStarted = 0;
    std::uint64_t readsPending = 0;  // reads that had to wait for data
    std::uint64_t cancels = 0;
    std::uint64_t writes = 0;
    std::uint64_t bytesRead = 0;  // bytes handed out by completed reads
};

// Stream bytes the device lost (in flight when it was unplugged).
struct Gap {
    std::uint64_t position = 0;
    std::uint64_t length = 0;
};

// The endless stream the device sends: the byte at each position is fixed, with a period far
// longer than any read, so bytes out of order, doubled or invented show.
inline constexpr std::uint64_t kStreamPeriod = 1048573;  // a prime
std::uint8_t StreamByte(std::uint64_t position);
// At least 65536 consecutive stream bytes starting at `position`.
const std::uint8_t* StreamBytes(std::uint64_t position);

class SimulatedBus {
public:
    static SimulatedBus& Instance();

    // ---- for tests, the benchmark and the demo ----

    // One present default scanner, configured, echoing writes; no data; no faults; counters 0.
    void Reset();
    std::size_t AddDevice(const DeviceConfig& config);
    void RemoveAllDevices();  // a scanner that never appears
    // Unplugging ends every handle on the device and any read under way on them (device not
    // connected); `lostBytes` of the stream were in flight and are gone.
    void Unplug(std::size_t device = 0, std::uint64_t lostBytes = 0);
    void Replug(std::size_t device = 0);

    // Data the device sends: queued bytes first, then the stream at the set rate (bytes per
    // second; 0 stops it, infinity sends as fast as reads come).
    void QueueInput(std::span<const std::uint8_t> bytes);
    void SetStreamRate(double bytesPerSecond);
    std::uint64_t StreamPosition() const;
    std::vector<Gap> StreamGaps() const;

    // Answers to writes: a write equal to `request` makes the device send `reply`; any other
    // write is echoed while echo is on.
    void AddReply(std::vector<std::uint8_t> request, std::vector<std::uint8_t> reply);
    void SetEcho(bool on);
    std::vector<std::uint8_t> Written() const;

    // The next `times` calls of `operation` fail with `code`, after `skip` calls that succeed
    // (skip 1 reaches the read pipe's step of an open: the write pipe is opened first).
    void FailNext(Operation operation, Status code, unsigned times = 1, unsigned skip = 0);
    // The next write sends only `bytes` bytes.
    void ShortWriteNext(std::uint32_t bytes);
    // The IN endpoint halts: reads fail with the stall status until the pipe is bound again.
    void Stall(std::size_t device = 0);

    // The next call of `operation` (Search or Write) stops inside the device until ReleaseHeld;
    // WaitUntilHeld is true once a call has stopped there, false after `limit`.
    void HoldNext(Operation operation);
    bool WaitUntilHeld(std::chrono::milliseconds limit);
    void ReleaseHeld();

    Counters Snapshot() const;
    std::vector<std::uint8_t> LastConfigurationBlock() const;
    // True once a read is waiting for data (or was already), false after `limit`.
    bool WaitForPendingRead(std::chrono::milliseconds limit);

    // ---- for the simulated device layer ----

    struct Entry {
        std::size_t device = 0;
        std::string path;
        std::string instanceId;
        bool instanceIdReadable = true;
    };
    enum class WaitResult { Completed, TimedOut, Failed };

    Status Search(std::vector<Entry>& entries);
    Status EndOfEnumeration();
    Status Detail();
    Status Open(const std::string& path, int& handle);
    Status Close(int handle);
    Status QueryConfiguration(int handle, std::uint8_t& value);
    Status RequestConfiguration(int handle, std::span<const std::uint8_t> block);
    Status Bind(int handle, std::uint8_t endpoint);
    Status StartRead(int handle, std::uint8_t* buffer, std::uint32_t size,
                     std::uint32_t& transferred);
    WaitResult WaitRead(int handle, std::chrono::milliseconds limit, Status& status);
    Status ReadResult(int handle, std::uint32_t& transferred);
    void CancelRead(int handle);
    Status Write(int handle, const std::uint8_t* data, std::uint32_t size, std::uint32_t& written);

private:
    SimulatedBus();

    struct Device {
        DeviceConfig config;
        bool present = true;
        std::uint8_t configuration = 1;
        bool halted = false;
        std::uint64_t generation = 0;  // raised by every unplug: old handles are dead
    };
    enum class ReadState { Idle, Pending, Completed };
    struct Handle {
        std::size_t device = 0;
        std::uint64_t generation = 0;
        std::uint8_t endpoint = 0;
        ReadState read = ReadState::Idle;
        std::uint8_t* buffer = nullptr;
        std::uint32_t size = 0;
        Status code = 0;
        std::uint32_t transferred = 0;
        Status completionFault = 0;
        bool faultBringsBytes = false;
    };

    using Lock = std::unique_lock<std::mutex>;
    bool TakeFault(Operation operation, Status& code);
    void HoldIfAsked(Lock& lock, Operation operation);
    bool Alive(const Handle& handle) const;
    Handle* Find(int handle);
    std::uint64_t StreamAvailable(std::chrono::steady_clock::time_point now) const;
    std::uint32_t TakeInput(std::uint8_t* buffer, std::uint32_t size);
    void ResetLocked();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Device> devices_;
    std::map<int, Handle> handles_;
    int nextHandle_ = 1;
    struct Fault {
        Status code = 0;
        unsigned times = 0;
        unsigned skip = 0;
    };
    std::map<Operation, Fault> faults_;
    enum class HoldState { None, Armed, Held };
    HoldState hold_ = HoldState::None;
    Operation holdOperation_ = Operation::Search;
    std::uint32_t shortWrite_ = 0;
    bool shortWriteArmed_ = false;

    std::vector<std::uint8_t> queued_;
    std::size_t queuedOffset_ = 0;
    double rate_ = 0;
    std::chrono::steady_clock::time_point rateStart_{};
    std::uint64_t rateBase_ = 0;
    std::uint64_t streamPosition_ = 0;
    std::vector<Gap> gaps_;

    bool echo_ = true;
    std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> replies_;
    std::vector<std::uint8_t> written_;
    std::vector<std::uint8_t> lastBlock_;
    Counters counters_;
};

}  // namespace usbsim
