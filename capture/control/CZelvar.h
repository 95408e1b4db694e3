#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "control/ZelvarControl.h"

// The application's wrapper of the hosted scanning control: one typed method per operation.
// The concrete control is chosen by a class-id string; until one is created (or when creation
// failed) every operation answers as an absent control would: false, 0 or empty text.
class CZelvar {
public:
    using Factory = std::function<std::unique_ptr<zelvar::ZelvarControl>(zelvar::ControlSite&,
                                                                         zelvar::ZelvarEvents&)>;

    CZelvar() = default;
    ~CZelvar();
    CZelvar(const CZelvar&) = delete;
    CZelvar& operator=(const CZelvar&) = delete;

    // Makes a control of class `classId` known to every CZelvar of the process. A class id
    // registered again replaces the earlier factory.
    static void RegisterClass(std::string_view classId, Factory factory);
    static bool IsClassRegistered(std::string_view classId);

    // Creates the control of class `classId`, which delivers its events to `events` through
    // `site`. False when the class is unknown or the factory gave nothing.
    bool Create(std::string_view classId, zelvar::ControlSite& site, zelvar::ZelvarEvents& events);
    // Hosts a control made elsewhere (tests).
    void Attach(std::unique_ptr<zelvar::ZelvarControl> control);
    // Destroys the control; nothing it posted earlier reaches the application afterwards.
    void Destroy();

    bool IsCreated() const { return control_ != nullptr; }
    zelvar::ZelvarControl* Control() const { return control_.get(); }

    bool Startup();
    bool Shutdown();
    int GetState();
    bool ApplyOptions();
    bool StartFeeding(int feedSource, int count);
    bool StopFeeding();
    bool SetItemNumber(int itemNumber);
    int GetSequenceNumber();
    std::string GetMicrLine(int which);
    std::string GetOcrLine(int reader);
    bool SetPocket(int pocket);
    bool SetItemEndorseLine(int side, int line, const std::string& text);
    std::string RunCommand(const std::string& command);
    bool WriteLog(const std::string& text);
    bool WriteErrorLog(const std::string& text);
    std::string GetScannerInfo(const std::string& section, const std::string& key);
    bool SetGenericOption(const std::string& section, const std::string& key,
                          const std::string& value);
    std::string GetGenericOption(const std::string& section, const std::string& key);
    bool SetDriverOption(const std::string& section, const std::string& key,
                         const std::string& value);
    std::string GetDriverOption(const std::string& section, const std::string& key);
    bool ReturnToOptions();
    int GetItemStatus();
    zelvar::ImageAddress GetImageAddress(int side, int kind);
    int GetImageSize(int side, int kind);
    bool SetFixedEndorseLine(int side, int line, const std::string& text);
    bool GetIqaDefect();
    int GetIqaTestResult(int side, int kind, int test, int which);
    std::string GetIqaTestName(int side, int kind, int test, int which);
    std::string GetVersion();

private:
    std::unique_ptr<zelvar::ZelvarControl> control_;
};
