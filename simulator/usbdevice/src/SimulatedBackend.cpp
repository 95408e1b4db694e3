// The transport library's device layer on the simulated bus: the build of the library that
// tests, the benchmark and the demo use.
#include <memory>
#include <string>
#include <vector>

#include "DeviceBackend.h"
#include "usbsim/SimulatedBus.h"

namespace dravik {

namespace {

// Holds the bus's device list from one search. Later enumeration, path and instance-id calls index
// into this snapshot, so devices plugged in or removed afterwards do not change it.
class SimulatedSet : public DeviceSet {
public:
    std::vector<usbsim::SimulatedBus::Entry> entries;
};

// Wraps the bus's integer handle id so the library can hold it as an opaque DeviceHandle pointer.
// The id is fixed for the wrapper's lifetime.
class SimulatedHandle : public DeviceHandle {
public:
    explicit SimulatedHandle(int handleId) : id(handleId) {}
    const int id;
};

// Every handle passed to this backend was made by Open below, so the downcast is to the only
// concrete type it hands out.
int Id(DeviceHandle* handle) {
    return static_cast<SimulatedHandle*>(handle)->id;
}

class SimulatedBackend : public DeviceBackend {
public:
    // When the search fails, including by an injected Search fault, no set is returned and the
    // status carries the bus's code.
    std::unique_ptr<DeviceSet> OpenDeviceSet(Status& status) override {
        auto set = std::make_unique<SimulatedSet>();
        status = bus_.Search(set->entries);
        if (status != status::kSuccess) {
            return nullptr;
        }
        return set;
    }

    // Indices inside the snapshot always succeed. One past the end asks the bus, which answers
    // no-more-items unless an Enumeration fault replaces that code.
    Status EnumInterface(DeviceSet& set, std::uint32_t index) override {
        if (index < static_cast<SimulatedSet&>(set).entries.size()) {
            return status::kSuccess;
        }
        return bus_.EndOfEnumeration();
    }

    // The Detail fault is checked before the entry is read, so an injected failure leaves path
    // untouched. at() throws on an index outside the snapshot.
    Status InterfacePath(DeviceSet& set, std::uint32_t index, std::string& path) override {
        const Status code = bus_.Detail();
        if (code == status::kSuccess) {
            path = static_cast<SimulatedSet&>(set).entries.at(index).path;
        }
        return code;
    }

    // An unreadable id reports invalid-function without touching `id`.
    Status InstanceId(DeviceSet& set, std::uint32_t index, std::string& id) override {
        const auto& entry = static_cast<SimulatedSet&>(set).entries.at(index);
        if (!entry.instanceIdReadable) {
            return status::kInvalidFunction;
        }
        id = entry.instanceId;
        return status::kSuccess;
    }

    // The second flag is ignored; the simulated bus has one kind of open.
    DeviceHandle* Open(const std::string& path, bool, Status& status) override {
        int id = 0;
        status = bus_.Open(path, id);
        return status == status::kSuccess ? new SimulatedHandle(id) : nullptr;
    }

    // The wrapper is freed only when the bus accepts the close. On an injected Close fault or an
    // unknown id the handle stays valid, so the caller can retry.
    Status Close(DeviceHandle* handle) override {
        const Status code = bus_.Close(Id(handle));
        if (code == status::kSuccess) {
            delete static_cast<SimulatedHandle*>(handle);
        }
        return code;
    }

    Status QueryConfiguration(DeviceHandle* handle, std::uint8_t& value) override {
        return bus_.QueryConfiguration(Id(handle), value);
    }

    Status RequestConfiguration(DeviceHandle* handle,
                                std::span<const std::uint8_t> block) override {
        return bus_.RequestConfiguration(Id(handle), block);
    }

    Status BindPipe(DeviceHandle* handle, std::uint8_t endpoint) override {
        return bus_.Bind(Id(handle), endpoint);
    }

    Status StartRead(DeviceHandle* handle, std::uint8_t* buffer, std::uint32_t size,
                     std::uint32_t& transferred) override {
        return bus_.StartRead(Id(handle), buffer, size, transferred);
    }

    WaitResult WaitRead(DeviceHandle* handle, std::chrono::milliseconds limit,
                        Status& status) override {
        // Maps the bus's wait result one to one. Failed falls out of the switch, so every path
        // returns.
        switch (bus_.WaitRead(Id(handle), limit, status)) {
            case usbsim::SimulatedBus::WaitResult::Completed:
                return WaitResult::Completed;
            case usbsim::SimulatedBus::WaitResult::TimedOut:
                return WaitResult::TimedOut;
            case usbsim::SimulatedBus::WaitResult::Failed:
                break;
        }
        return WaitResult::Failed;
    }

    Status ReadResult(DeviceHandle* handle, std::uint32_t& transferred) override {
        return bus_.ReadResult(Id(handle), transferred);
    }

    void CancelRead(DeviceHandle* handle) override { bus_.CancelRead(Id(handle)); }

    Status Write(DeviceHandle* handle, const std::uint8_t* data, std::uint32_t size,
                 std::uint32_t& written) override {
        return bus_.Write(Id(handle), data, size, written);
    }

private:
    usbsim::SimulatedBus& bus_ = usbsim::SimulatedBus::Instance();
};

}  // namespace

// The library calls this factory for its device layer. In this build it always yields the
// simulated backend, and every backend shares the process-wide bus.
std::unique_ptr<DeviceBackend> CreateBackend() {
    return std::make_unique<SimulatedBackend>();
}

}  // namespace dravik
