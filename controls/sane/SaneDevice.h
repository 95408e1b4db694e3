#pragma once

#include <sane/sane.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sanectl {

// One option of the open device as its descriptor gives it, copied out of the backend's memory.
struct OptionInfo {
    int index = 0;
    std::string name;
    std::string title;
    SANE_Value_Type type = SANE_TYPE_BOOL;
    SANE_Unit unit = SANE_UNIT_NONE;
    int size = 0;
    int cap = 0;
    SANE_Constraint_Type constraint = SANE_CONSTRAINT_NONE;
    double min = 0, max = 0, quant = 0;  // range (fixed values converted)
    std::vector<double> words;           // word list
    std::vector<std::string> strings;    // string list
    bool Active() const { return (cap & SANE_CAP_INACTIVE) == 0; }
    bool Settable() const { return (cap & SANE_CAP_SOFT_SELECT) != 0 && Active(); }
    bool Readable() const { return (cap & SANE_CAP_SOFT_DETECT) != 0 && Active(); }
    int Count() const;  // values in the option (1 for a plain one)
};

struct DeviceName {
    std::string name, vendor, model, type;
};

// The SANE calls the control makes, on its worker thread only. The library is initialised once
// per process while any device object exists. Every call is a virtual so that tests can put a
// fault where the test backend has no switch for it (a device that is gone when opened again).
class SaneDevice {
public:
    SaneDevice();
    virtual ~SaneDevice();
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;

    virtual SANE_Status ListDevices(std::vector<DeviceName>& out);
    virtual SANE_Status Open(const std::string& name);
    virtual void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    const std::string& Name() const { return name_; }

    // The options as they are now (read again after a change that reloads them).
    virtual std::vector<OptionInfo> Options();
    // The option's value as text ("true"/"false", numbers, the string); empty when unreadable.
    virtual std::string Value(const OptionInfo& option);
    // Sets the option from text; `why` says what went wrong.
    virtual bool SetValue(const OptionInfo& option, const std::string& text, std::string& why);

    virtual SANE_Status Start();
    virtual SANE_Status GetParameters(SANE_Parameters& parameters);
    virtual SANE_Status Read(std::uint8_t* buffer, int max, int& length);
    virtual void Cancel();

    static std::string StatusText(SANE_Status status);
    // The library's version once it was initialised (0 before).
    static int VersionCode() { return version_.load(); }

protected:
    SANE_Handle handle_ = nullptr;
    std::string name_;

private:
    static std::atomic<int> version_;
};

}  // namespace sanectl
