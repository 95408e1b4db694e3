// A control plug-in for the loader's tests; what it registers is chosen when it is built.
#include "control/ControlPlugin.h"

namespace {

// Every operation fails or returns zero or empty. Only GetVersion returns FIXTURE_VERSION, which
// lets the loader tests tell which fixture made a control.
class NoControl final : public zelvar::ZelvarControl {
public:
    bool Startup() override { return false; }
    bool Shutdown() override { return false; }
    int GetState() override { return 0; }
    bool ApplyOptions() override { return false; }
    bool StartFeeding(int, int) override { return false; }
    bool StopFeeding() override { return false; }
    bool SetItemNumber(int) override { return false; }
    int GetSequenceNumber() override { return 0; }
    std::string GetMicrLine(int) override { return {}; }
    std::string GetOcrLine(int) override { return {}; }
    bool SetPocket(int) override { return false; }
    bool SetItemEndorseLine(int, int, const std::string&) override { return false; }
    std::string RunCommand(const std::string&) override { return {}; }
    bool WriteLog(const std::string&) override { return false; }
    bool WriteErrorLog(const std::string&) override { return false; }
    std::string GetScannerInfo(const std::string&, const std::string&) override { return {}; }
    bool SetGenericOption(const std::string&, const std::string&, const std::string&) override {
        return false;
    }
    std::string GetGenericOption(const std::string&, const std::string&) override { return {}; }
    bool SetDriverOption(const std::string&, const std::string&, const std::string&) override {
        return false;
    }
    std::string GetDriverOption(const std::string&, const std::string&) override { return {}; }
    bool ReturnToOptions() override { return false; }
    int GetItemStatus() override { return 0; }
    zelvar::ImageAddress GetImageAddress(int, int) override { return 0; }
    int GetImageSize(int, int) override { return 0; }
    bool SetFixedEndorseLine(int, int, const std::string&) override { return false; }
    bool GetIqaDefect() override { return false; }
    int GetIqaTestResult(int, int, int, int) override { return 0; }
    std::string GetIqaTestName(int, int, int, int) override { return {}; }
    std::string GetVersion() override { return FIXTURE_VERSION; }
};

}  // namespace

#ifndef FIXTURE_NO_ENTRY
// Always returns FIXTURE_ABI, even when hostAbi differs, so the loader can report the interface
// the plug-in was built for. It registers only when the ABI matches and registrar is non-null. An
// empty FIXTURE_CLASS registers nothing.
ZELVAR_CONTROL_PLUGIN_EXPORT int ZelvarControlPluginEntry(int hostAbi,
                                                          zelvar::ControlRegistrar* registrar) {
    if (hostAbi != FIXTURE_ABI || registrar == nullptr) {
        return FIXTURE_ABI;
    }
    const char* classId = FIXTURE_CLASS;
    if (*classId != '\0') {
        // The factory ignores the site and events and makes a new NoControl on every call.
        registrar->RegisterClass(classId, [](zelvar::ControlSite&, zelvar::ZelvarEvents&) {
            return std::make_unique<NoControl>();
        });
    }
    return FIXTURE_ABI;
}
#endif
