#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Status.h"

// The device layer: everything the library asks of the operating system and of the scanner's
// driver, as one table of operations. The library is built with exactly one backend (libusb on
// usbfs for the installed library, the simulated device for tests, the benchmark and the demo).
//
// Conventions for every operation: a Status of 0 is success; on failure the operation leaves
// the device as it was and returns the code (never kIoPending unless it says so). Operations
// may block only where they say so. A backend is used by several threads at once (the thread
// that opens the port, the reader thread, writing threads); it does its own locking, except
// that a handle is never closed while another thread uses it (the library's named mutexes see
// to that).
namespace dravik {

// The present interfaces of the scanner's class, as one search found them.
class DeviceSet {
public:
    virtual ~DeviceSet() = default;
};

// One open device path. A read handle has at most one read outstanding.
class DeviceHandle {
public:
    virtual ~DeviceHandle() = default;
};

class DeviceBackend {
public:
    enum class WaitResult { Completed, TimedOut, Failed };

    virtual ~DeviceBackend() = default;

    // Takes a snapshot of the present interfaces of the scanner's class. nullptr (and `status`)
    // when the list cannot be had.
    virtual std::unique_ptr<DeviceSet> OpenDeviceSet(Status& status) = 0;

    // Whether interface `index` exists: 0, kNoMoreItems past the last one, or another code when
    // the enumeration itself failed.
    virtual Status EnumInterface(DeviceSet& set, std::uint32_t index) = 0;

    // The device path that Open takes for interface `index`.
    virtual Status InterfacePath(DeviceSet& set, std::uint32_t index, std::string& path) = 0;

    // The instance id of the device behind interface `index`: "USB\VID_xxxx&PID_yyyy\..." (the
    // part after the second backslash is the backend's own).
    virtual Status InstanceId(DeviceSet& set, std::uint32_t index, std::string& id) = 0;

    // Opens a device path for reading and writing; `overlapped` asks for a handle that reads
    // with StartRead/WaitRead. nullptr (and `status`) on failure.
    virtual DeviceHandle* Open(const std::string& path, bool overlapped, Status& status) = 0;

    // Closes a handle. 0: closed and freed. Otherwise the handle stays valid.
    virtual Status Close(DeviceHandle* handle) = 0;

    // The device's configuration value; 0 means not configured.
    virtual Status QueryConfiguration(DeviceHandle* handle, std::uint8_t& value) = 0;

    // Configures the device with the 260-byte configuration block.
    virtual Status RequestConfiguration(DeviceHandle* handle,
                                        std::span<const std::uint8_t> block) = 0;

    // Binds the handle to one bulk endpoint (0x82 in, 0x02 out).
    virtual Status BindPipe(DeviceHandle* handle, std::uint8_t endpoint) = 0;

    // Starts a read of up to `size` bytes into `buffer`, which stays in use until the read is
    // over. 0: completed at once with `transferred` bytes; kIoPending: under way (WaitRead);
    // anything else: failed, nothing under way. Does not block.
    virtual Status StartRead(DeviceHandle* handle, std::uint8_t* buffer, std::uint32_t size,
                             std::uint32_t& transferred) = 0;

    // Waits up to `limit` for the outstanding read. Completed: ReadResult tells how it ended.
    // Failed: the wait itself failed (`status`); the read may still be under way.
    virtual WaitResult WaitRead(DeviceHandle* handle, std::chrono::milliseconds limit,
                                Status& status) = 0;

    // How the completed read ended: its code (0 included) and the bytes it brought, which are
    // in the buffer whatever the code.
    virtual Status ReadResult(DeviceHandle* handle, std::uint32_t& transferred) = 0;

    // Cancels the outstanding read and returns once the buffer is no longer in use.
    virtual void CancelRead(DeviceHandle* handle) = 0;

    // Writes `size` bytes synchronously; `written` receives how many went out.
    virtual Status Write(DeviceHandle* handle, const std::uint8_t* data, std::uint32_t size,
                         std::uint32_t& written) = 0;
};

// Provided by the backend the library is built with.
std::unique_ptr<DeviceBackend> CreateBackend();

}  // namespace dravik
