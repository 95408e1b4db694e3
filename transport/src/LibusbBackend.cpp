// The device layer on libusb-1.0 (usbfs): the build of the library that is installed.
//
// What the library asks for, and how it is done here:
//   device list of the scanner's class   the USB devices with an interface of the configured
//                                        interface class, one entry per such interface
//   instance id                          "USB\VID_xxxx&PID_yyyy\<bus>-<port path>" from the
//                                        device descriptor and the bus topology (no device
//                                        needs opening to read it)
//   device path                          "/dev/bus/usb/BBB/DDD:<interface number>"
//   open                                 libusb_open; the read and the write pipe of one
//                                        device share one libusb handle (usbfs lets only one
//                                        open file claim an interface)
//   configuration query / request        libusb_get_configuration / libusb_set_configuration
//                                        with the value at offset 2 of the block
//   binding to an endpoint               claiming the interface (libusb detaches a kernel
//                                        driver that holds it and re-attaches it on release)
//                                        and checking the interface has that bulk endpoint
//   overlapped read                      one asynchronous bulk transfer per read handle, with
//                                        the build's read time limit; the reader thread
//                                        handles libusb's events while it waits
//   synchronous write                    libusb_bulk_transfer with the build's time limit
// A stalled endpoint is cleared at once. A read's result is the transfer's status together with
// the bytes that arrived before it ended; the library decides what the status means.
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "DeviceBackend.h"

namespace dravik {

// Both mappings turn libusb codes into the library's Status values, so a caller sees the same
// status whether it came from a synchronous call or an asynchronous transfer; any code not listed
// becomes kDeviceNotFunctioning.
Status StatusFromLibusbError(int error);
Status StatusFromTransferStatus(int transferStatus);

// Used for the negative return codes of synchronous libusb calls. A general I/O failure is
// reported as a CRC error, and an interrupted call as an aborted operation.
Status StatusFromLibusbError(int error) {
    switch (error) {
        case LIBUSB_SUCCESS:
            return status::kSuccess;
        case LIBUSB_ERROR_IO:
            return status::kCrcError;
        case LIBUSB_ERROR_INVALID_PARAM:
            return status::kInvalidParameter;
        case LIBUSB_ERROR_ACCESS:
            return status::kAccessDenied;
        case LIBUSB_ERROR_NO_DEVICE:
            return status::kDeviceNotConnected;
        case LIBUSB_ERROR_NOT_FOUND:
            return status::kFileNotFound;
        case LIBUSB_ERROR_BUSY:
            return status::kBusy;
        case LIBUSB_ERROR_TIMEOUT:
            return status::kTimeout;
        case LIBUSB_ERROR_OVERFLOW:
            return status::kDriverDataOverrun;
        case LIBUSB_ERROR_PIPE:
            return status::kDriverEndpointStalled;
        case LIBUSB_ERROR_INTERRUPTED:
            return status::kOperationAborted;
        case LIBUSB_ERROR_NO_MEM:
            return status::kNotEnoughMemory;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return status::kInvalidFunction;
        default:
            return status::kDeviceNotFunctioning;
    }
}

// Used for the status field of a finished asynchronous read in ReadResult. A timed-out transfer
// gives kTimeout, the same value a timed-out synchronous write gives through the mapping above.
Status StatusFromTransferStatus(int transferStatus) {
    switch (transferStatus) {
        case LIBUSB_TRANSFER_COMPLETED:
            return status::kSuccess;
        case LIBUSB_TRANSFER_ERROR:
            return status::kCrcError;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return status::kTimeout;
        case LIBUSB_TRANSFER_CANCELLED:
            return status::kOperationAborted;
        case LIBUSB_TRANSFER_STALL:
            return status::kDriverEndpointStalled;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return status::kDeviceNotConnected;
        case LIBUSB_TRANSFER_OVERFLOW:
            return status::kDriverDataOverrun;
        default:
            return status::kDeviceNotFunctioning;
    }
}

namespace {

// One interface of the configured class on one device. The device pointer takes no reference of
// its own; it is valid only while the LibusbSet that holds the list is alive.
struct Entry {
    libusb_device* device = nullptr;
    int interfaceNumber = 0;
};

// Owns the device list of one enumeration. The index passed to EnumInterface, InterfacePath and
// InstanceId selects an element of entries.
class LibusbSet : public DeviceSet {
public:
    ~LibusbSet() override {
        if (list != nullptr) {
            // Freeing with unref set drops the references the list holds, so every Entry's device
            // pointer is dangling after this.
            libusb_free_device_list(list, 1);
        }
    }
    libusb_device** list = nullptr;
    std::vector<Entry> entries;
};

// One opened device, shared by the pipes of this process that use it.
struct Connection {
    // Opened once per path and closed when users drops to zero in Close or in the backend's
    // destructor.
    libusb_device_handle* handle = nullptr;
    int interfaceNumber = 0;
    // Set by the first successful BindPipe; the interface is released only when the connection
    // itself goes away.
    bool claimed = false;
    // Counts the LibusbHandles that point at this connection; changed only under the backend's
    // mutex_.
    int users = 0;
};

// One pipe. A handle opened as overlapped owns a transfer and serves reads; otherwise transfer
// stays null and StartRead refuses it.
class LibusbHandle : public DeviceHandle {
public:
    ~LibusbHandle() override {
        if (transfer != nullptr) {
            libusb_free_transfer(transfer);
        }
    }
    std::string path;
    Connection* connection = nullptr;
    std::uint8_t endpoint = 0;
    libusb_transfer* transfer = nullptr;  // the read handle's one transfer
    // Starts at 1, meaning no read is pending. StartRead sets it to 0 and ReadCompleted sets it
    // back to 1; libusb's event loop is also given its address as the completion flag.
    int done = 1;                         // set by the completion callback
    // Set after a successful submit and cleared by ReadResult or CancelRead; Close cancels a read
    // while it is set, so the transfer never outlives its buffer.
    bool inFlight = false;
};

// Runs inside libusb event handling, from WaitRead or CancelRead on whichever thread is handling
// events at that moment.
void LIBUSB_CALL ReadCompleted(libusb_transfer* transfer) {
    auto* handle = static_cast<LibusbHandle*>(transfer->user_data);
    // libusb reads the flag under its own lock; this thread may not be the waiting one.
    std::atomic_ref<int>(handle->done).store(1);
}

// Negative durations clamp to zero. Example: 1.5 s left gives 1500000 µs, so tv_sec 1 and tv_usec
// 500000.
timeval ToTimeval(std::chrono::steady_clock::duration left) {
    const auto micros = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(micros / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    return tv;
}

// Looks only at alternate setting 0 of the active configuration, and returns false when there is
// none. The endpoint address includes the direction bit, so an IN endpoint 0x81 does not match
// 0x01.
bool HasBulkEndpoint(libusb_device* device, int interfaceNumber, std::uint8_t endpoint) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) {
        return false;
    }
    bool found = false;
    // Once the match is found, the loop ends after that interface's endpoints have been scanned.
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
        const libusb_interface& iface = config->interface[i];
        if (iface.num_altsetting < 1 || iface.altsetting[0].bInterfaceNumber != interfaceNumber) {
            continue;
        }
        const libusb_interface_descriptor& setting = iface.altsetting[0];
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = setting.endpoint[e];
            // The low two bits of bmAttributes hold the transfer type; any other type on a
            // matching address is rejected.
            found = found || (ep.bEndpointAddress == endpoint &&
                              (ep.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK);
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

// Keeps one libusb context, created on first use, and one Connection per path, so the read and the
// write pipe of the same device and interface share a handle and a claim.
class LibusbBackend : public DeviceBackend {
public:
    // Releases a claimed interface before closing its handle, and closes every handle before the
    // context they belong to is ended.
    ~LibusbBackend() override {
        for (auto& [path, connection] : connections_) {
            if (connection->claimed) {
                libusb_release_interface(connection->handle, connection->interfaceNumber);
            }
            libusb_close(connection->handle);
            delete connection;
        }
        if (context_ != nullptr) {
            libusb_exit(context_);
        }
    }

    // Takes a snapshot of the bus. A device with two interfaces of the class yields two entries
    // that share one device pointer.
    std::unique_ptr<DeviceSet> OpenDeviceSet(Status& status) override {
        libusb_context* context = Context(status);
        if (context == nullptr) {
            return nullptr;
        }
        auto set = std::make_unique<LibusbSet>();
        const ssize_t count = libusb_get_device_list(context, &set->list);
        if (count < 0) {
            status = StatusFromLibusbError(static_cast<int>(count));
            // On failure the list is not valid, so it is cleared before the set is destroyed and
            // would otherwise free it.
            set->list = nullptr;
            return nullptr;
        }
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* device = set->list[i];
            libusb_config_descriptor* config = nullptr;
            // An unconfigured device has no active configuration; its first one tells its
            // interfaces.
            if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
                libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
                // A device whose configuration descriptor cannot be read is skipped instead of
                // failing the whole enumeration.
                continue;
            }
            for (int n = 0; n < config->bNumInterfaces; ++n) {
                const libusb_interface& iface = config->interface[n];
                if (iface.num_altsetting >= 1 &&
                    iface.altsetting[0].bInterfaceClass == DRAVIK_INTERFACE_CLASS) {
                    set->entries.push_back({device, iface.altsetting[0].bInterfaceNumber});
                }
            }
            libusb_free_config_descriptor(config);
        }
        // Success even when no interface matched; an empty set shows up as kNoMoreItems at index
        // 0.
        status = status::kSuccess;
        return set;
    }

    // Callers walk indices upward from 0 until kNoMoreItems; every index below the entry count
    // succeeds.
    Status EnumInterface(DeviceSet& set, std::uint32_t index) override {
        return index < static_cast<LibusbSet&>(set).entries.size() ? status::kSuccess
                                                                   : status::kNoMoreItems;
    }

    // An index out of range makes at() throw std::out_of_range. Example: bus 1, address 5,
    // interface 0 gives "/dev/bus/usb/001/005:0", which Open parses back with the matching sscanf
    // format.
    Status InterfacePath(DeviceSet& set, std::uint32_t index, std::string& path) override {
        const Entry& entry = static_cast<LibusbSet&>(set).entries.at(index);
        char text[64];
        std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u:%d",
                      libusb_get_bus_number(entry.device), libusb_get_device_address(entry.device),
                      entry.interfaceNumber);
        path = text;
        return status::kSuccess;
    }

    // Example: vendor 0x1234, product 0xABCD on bus 2 behind ports 1 then 4 gives
    // "USB\VID_1234&PID_ABCD\2-1.4"; with depth 0 it ends at the bus number.
    Status InstanceId(DeviceSet& set, std::uint32_t index, std::string& id) override {
        const Entry& entry = static_cast<LibusbSet&>(set).entries.at(index);
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(entry.device, &descriptor) != LIBUSB_SUCCESS) {
            return status::kInvalidFunction;
        }
        std::uint8_t ports[8];
        // A port path longer than the array makes libusb return an error, which is passed on
        // mapped.
        const int depth = libusb_get_port_numbers(entry.device, ports, sizeof ports);
        if (depth < 0) {
            return StatusFromLibusbError(depth);
        }
        char text[96];
        int used =
            std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\%u", descriptor.idVendor,
                          descriptor.idProduct, libusb_get_bus_number(entry.device));
        // Stops once snprintf has truncated (used reaches the buffer size), so the write offset
        // never goes past the end of text.
        for (int i = 0; i < depth && used > 0 && static_cast<std::size_t>(used) < sizeof text;
             ++i) {
            used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                                  i == 0 ? "-%u" : ".%u", ports[i]);
        }
        id = text;
        return status::kSuccess;
    }

    // Parses the bus, address and interface back out of the path. The transfer is allocated before
    // the lock is taken, and the shared Connection is found or opened under it.
    DeviceHandle* Open(const std::string& path, bool overlapped, Status& status) override {
        unsigned bus = 0;
        unsigned address = 0;
        int interfaceNumber = 0;
        if (std::sscanf(path.c_str(), "/dev/bus/usb/%u/%u:%d", &bus, &address, &interfaceNumber) !=
            3) {
            status = status::kFileNotFound;
            return nullptr;
        }
        libusb_context* context = Context(status);
        if (context == nullptr) {
            return nullptr;
        }
        auto handle = std::make_unique<LibusbHandle>();
        handle->path = path;
        if (overlapped) {
            handle->transfer = libusb_alloc_transfer(0);
            if (handle->transfer == nullptr) {
                status = status::kNotEnoughMemory;
                return nullptr;
            }
        }
        std::lock_guard lock(mutex_);
        // operator[] inserts a null entry for a new path; it is erased on failure, because Close
        // and the destructor expect every stored connection to be non-null.
        Connection*& connection = connections_[path];
        if (connection == nullptr) {
            libusb_device_handle* device = nullptr;
            // The device is found again by bus and address, since the path carries nothing else
            // that identifies it; a device that has been re-enumerated gets a new address and is
            // not found.
            status = OpenByAddress(context, bus, address, device);
            if (status != status::kSuccess) {
                connections_.erase(path);
                return nullptr;
            }
            // With auto-detach, the claim in BindPipe takes the interface from a kernel driver and
            // the release gives it back.
            libusb_set_auto_detach_kernel_driver(device, 1);
            connection = new Connection{device, interfaceNumber, false, 0};
        }
        ++connection->users;
        handle->connection = connection;
        status = status::kSuccess;
        return handle.release();
    }

    // An in-flight read is cancelled first, which blocks until its callback has run. The last user
    // of the connection releases the interface and closes the device.
    Status Close(DeviceHandle* base) override {
        auto* handle = static_cast<LibusbHandle*>(base);
        if (handle->inFlight) {
            CancelRead(handle);
        }
        {
            std::lock_guard lock(mutex_);
            Connection* connection = handle->connection;
            if (--connection->users == 0) {
                if (connection->claimed) {
                    libusb_release_interface(connection->handle, connection->interfaceNumber);
                }
                libusb_close(connection->handle);
                connections_.erase(handle->path);
                delete connection;
            }
        }
        delete handle;
        return status::kSuccess;
    }

    // libusb reports 0 when the device is unconfigured; the value is narrowed to a byte.
    Status QueryConfiguration(DeviceHandle* base, std::uint8_t& value) override {
        int configuration = 0;
        const int rc = libusb_get_configuration(Handle(base)->connection->handle, &configuration);
        if (rc != LIBUSB_SUCCESS) {
            return StatusFromLibusbError(rc);
        }
        value = static_cast<std::uint8_t>(configuration);
        return status::kSuccess;
    }

    // Bytes 2 and 3 form a little-endian 16-bit value. Example: a block of {x, x, 0x01, 0x00}
    // requests configuration 1. A block shorter than 4 bytes is refused.
    Status RequestConfiguration(DeviceHandle* base, std::span<const std::uint8_t> block) override {
        if (block.size() < 4) {
            return status::kInvalidParameter;
        }
        const int value = block[2] | (block[3] << 8);
        return StatusFromLibusbError(
            libusb_set_configuration(Handle(base)->connection->handle, value));
    }

    // The interface is claimed once per connection and shared by both pipes. If the endpoint check
    // then fails, the claim still stands until the connection closes.
    Status BindPipe(DeviceHandle* base, std::uint8_t endpoint) override {
        LibusbHandle* handle = Handle(base);
        std::lock_guard lock(mutex_);
        Connection* connection = handle->connection;
        if (!connection->claimed) {
            const int rc = libusb_claim_interface(connection->handle, connection->interfaceNumber);
            if (rc != LIBUSB_SUCCESS) {
                return StatusFromLibusbError(rc);
            }
            connection->claimed = true;
        }
        if (!HasBulkEndpoint(libusb_get_device(connection->handle), connection->interfaceNumber,
                             endpoint)) {
            return status::kInvalidParameter;
        }
        handle->endpoint = endpoint;
        return status::kSuccess;
    }

    // Never completes at once: on success it returns kIoPending with transferred left at 0, and
    // the bytes are reported by ReadResult after WaitRead returns Completed.
    Status StartRead(DeviceHandle* base, std::uint8_t* buffer, std::uint32_t size,
                     std::uint32_t& transferred) override {
        LibusbHandle* handle = Handle(base);
        transferred = 0;
        if (handle->transfer == nullptr || handle->inFlight) {
            return status::kInvalidFunction;
        }
        libusb_fill_bulk_transfer(handle->transfer, handle->connection->handle, handle->endpoint,
                                  buffer, static_cast<int>(size), ReadCompleted, handle,
                                  static_cast<unsigned>(DRAVIK_READ_TIMEOUT_MS));
        // Cleared before the submit because the callback may run as soon as any thread handles
        // events; restored on failure so a later wait does not loop on a read that was never
        // started.
        std::atomic_ref<int>(handle->done).store(0);
        const int rc = libusb_submit_transfer(handle->transfer);
        if (rc != LIBUSB_SUCCESS) {
            std::atomic_ref<int>(handle->done).store(1);
            return StatusFromLibusbError(rc);
        }
        handle->inFlight = true;
        return status::kIoPending;
    }

    // Handles events with a shrinking timeout until the callback has set done or the deadline
    // passes. TimedOut leaves the read in flight, to be waited on again or cancelled. status is
    // written only on Failed.
    WaitResult WaitRead(DeviceHandle* base, std::chrono::milliseconds limit,
                        Status& status) override {
        LibusbHandle* handle = Handle(base);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::atomic_ref<int>(handle->done).load() == 0) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                return WaitResult::TimedOut;
            }
            timeval tv = ToTimeval(left);
            // Passing done lets libusb return as soon as the callback sets it, even when another
            // thread is handling events.
            const int rc = libusb_handle_events_timeout_completed(context_, &tv, &handle->done);
            // An interrupted wait is retried with the time still left.
            if (rc != LIBUSB_SUCCESS && rc != LIBUSB_ERROR_INTERRUPTED) {
                status = StatusFromLibusbError(rc);
                return WaitResult::Failed;
            }
        }
        return WaitResult::Completed;
    }

    // Valid after WaitRead returned Completed. The bytes that arrived are reported even when the
    // status is an error, such as a timeout after a partial transfer.
    Status ReadResult(DeviceHandle* base, std::uint32_t& transferred) override {
        LibusbHandle* handle = Handle(base);
        handle->inFlight = false;
        libusb_transfer* transfer = handle->transfer;
        transferred = static_cast<std::uint32_t>(std::max(0, transfer->actual_length));
        if (transfer->status == LIBUSB_TRANSFER_STALL) {
            // Clear the halt now, or every later read would stall at once.
            libusb_clear_halt(handle->connection->handle, handle->endpoint);
        }
        return StatusFromTransferStatus(transfer->status);
    }

    // Blocks, with no time limit, until the cancelled transfer's callback has run, handling events
    // in 100 ms slices.
    void CancelRead(DeviceHandle* base) override {
        LibusbHandle* handle = Handle(base);
        if (!handle->inFlight) {
            return;
        }
        libusb_cancel_transfer(handle->transfer);
        // The buffer belongs to the transfer until its callback has run.
        while (std::atomic_ref<int>(handle->done).load() == 0) {
            timeval tv{0, 100000};
            libusb_handle_events_timeout_completed(context_, &tv, &handle->done);
        }
        handle->inFlight = false;
    }

    // Blocks for up to the build's write time limit. The bytes sent before a timeout or an error
    // are still reported in written.
    Status Write(DeviceHandle* base, const std::uint8_t* data, std::uint32_t size,
                 std::uint32_t& written) override {
        LibusbHandle* handle = Handle(base);
        written = 0;
        if (size == 0) {
            return status::kSuccess;  // nothing to send; no zero-length packet
        }
        int sent = 0;
        const int rc = libusb_bulk_transfer(handle->connection->handle, handle->endpoint,
                                            const_cast<std::uint8_t*>(data), static_cast<int>(size),
                                            &sent, static_cast<unsigned>(DRAVIK_WRITE_TIMEOUT_MS));
        written = static_cast<std::uint32_t>(std::max(0, sent));
        // A stalled endpoint is cleared at once so the next write can go through; the stall itself
        // is still returned to the caller.
        if (rc == LIBUSB_ERROR_PIPE) {
            libusb_clear_halt(handle->connection->handle, handle->endpoint);
        }
        return StatusFromLibusbError(rc);
    }

private:
    static LibusbHandle* Handle(DeviceHandle* base) { return static_cast<LibusbHandle*>(base); }

    // Created under mutex_ so that concurrent first calls make only one context; after a failed
    // init, a later call tries again.
    libusb_context* Context(Status& status) {
        std::lock_guard lock(mutex_);
        if (context_ == nullptr) {
            const int rc = libusb_init(&context_);
            if (rc != LIBUSB_SUCCESS) {
                context_ = nullptr;
                status = StatusFromLibusbError(rc);
            }
        }
        return context_;
    }

    // Gives kDeviceNotConnected when no device on the bus has that bus and address.
    static Status OpenByAddress(libusb_context* context, unsigned bus, unsigned address,
                                libusb_device_handle*& opened) {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        if (count < 0) {
            return StatusFromLibusbError(static_cast<int>(count));
        }
        Status code = status::kDeviceNotConnected;
        for (ssize_t i = 0; i < count; ++i) {
            if (libusb_get_bus_number(list[i]) == bus &&
                libusb_get_device_address(list[i]) == address) {
                code = StatusFromLibusbError(libusb_open(list[i], &opened));
                break;
            }
        }
        libusb_free_device_list(list, 1);
        return code;
    }

    // Guards the creation of context_, the connections_ map and each Connection's users and
    // claimed fields.
    std::mutex mutex_;
    libusb_context* context_ = nullptr;
    std::map<std::string, Connection*> connections_;
};

}  // namespace

// Each backend is independent and starts its own libusb context the first time it needs one.
std::unique_ptr<DeviceBackend> CreateBackend() {
    return std::make_unique<LibusbBackend>();
}

}  // namespace dravik
