#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sane/saneopts.h>
#include "ControlLog.h"
#include "ImageQuality.h"
#include "OptionCache.h"
#include "OptionFiles.h"
#include "PageImage.h"

#include "SaneDevice.h"
#include "control/ZelvarControl.h"

namespace sanectl {

// Class id under which the SANE control is created.
inline constexpr const char* kSaneScannerClassId = "{3D8A5C21-7E64-4F0B-9A1D-2C5E8B7F4A63}";

inline constexpr const char* kSaneGenericOptionsFile = "SaneGenericOptions.ini";
inline constexpr const char* kSaneDriverOptionsFile = "SaneOptions.ini";

// Transport states. 0, 4, 5, 6 and 7 are the ones the application tells apart.
enum SaneState : int {
    kShutDown = 0,
    kStartingUp = 1,
    kOptionsChangeable = 2,
    kApplyingOptions = 3,
    kReadyToFeed = 4,
    kFeeding = 5,
    kStopped = 6,  // a run ended by a fault of the scanner (jam, cover open, I/O error, ...)
    kShuttingDown = 7,
    kTransportDead = 8,
};

struct SaneConfig {
    controls::OptionFiles options;
    std::filesystem::path loggingFolder;
    std::string zelvarChannel = "ZelvarLog";
    std::string iqaChannel = "IQALog";
    // Makes the device layer (tests wrap it to put faults where the test backend has none).
    std::function<std::unique_ptr<SaneDevice>()> makeDevice;
};

// What one run of the feeder is set up with; read from the options on the user-interface thread
// at ApplyOptions and handed to the worker.
struct RunSetup {
    std::string deviceName;  // empty: the first device with a document feeder
    std::string source;      // empty: the device's feeder
    std::string mode;        // empty: Gray when the device offers it
    std::string resolution;  // dpi
    std::string rear;        // "auto", "none" or "alternate"
    std::vector<std::pair<std::string, std::string>> deviceOptions;  // [Device]
    std::array<std::array<bool, 3>, 2> wanted{};                     // [side][kind]
    int threshold = 128;
    int jpegQuality = 75;
    IqaThresholds iqa;
};

// A scanning control for any SANE scanner with a document feeder. Every SANE call is made on
// one worker thread; the worker hands each page to the user-interface thread as the interface's
// events, in order, through the control site, and never runs more than two documents ahead of
// the application.
class SaneScanner final : public zelvar::ZelvarControl {
public:
    SaneScanner(zelvar::ControlSite& site, zelvar::ZelvarEvents& events, SaneConfig config);
    ~SaneScanner() override;

    // The configuration the program uses: the control's option files in the installation folder
    // when both are there, else in "<all-users data>/Tessaro" (seeded from the shipped
    // defaults), the logs in the all-users data folder.
    static SaneConfig DefaultConfig();

    bool Startup() override;
    bool Shutdown() override;
    int GetState() override { return state_; }
    bool ApplyOptions() override;
    bool StartFeeding(int feedSource, int count) override;
    bool StopFeeding() override;
    bool SetItemNumber(int itemNumber) override;
    int GetSequenceNumber() override { return sequence_; }
    std::string GetMicrLine(int which) override;
    std::string GetOcrLine(int reader) override;
    bool SetPocket(int pocket) override;
    bool SetItemEndorseLine(int side, int line, const std::string& text) override;
    std::string RunCommand(const std::string& command) override;
    bool WriteLog(const std::string& text) override;
    bool WriteErrorLog(const std::string& text) override;
    std::string GetScannerInfo(const std::string& section, const std::string& key) override;
    bool SetGenericOption(const std::string& section, const std::string& key,
                          const std::string& value) override;
    std::string GetGenericOption(const std::string& section, const std::string& key) override;
    bool SetDriverOption(const std::string& section, const std::string& key,
                         const std::string& value) override;
    std::string GetDriverOption(const std::string& section, const std::string& key) override;
    bool ReturnToOptions() override;
    int GetItemStatus() override;
    zelvar::ImageAddress GetImageAddress(int side, int kind) override;
    int GetImageSize(int side, int kind) override;
    bool SetFixedEndorseLine(int side, int line, const std::string& text) override;
    bool GetIqaDefect() override;
    int GetIqaTestResult(int side, int kind, int test, int which) override;
    std::string GetIqaTestName(int side, int kind, int test, int which) override;
    std::string GetVersion() override;

    // The device's options as the driver options form shows them: one line per option,
    // "<group>\t<kind>\t<section>\t<key>\t<label>[\t<choice>...]", kind text, bool or choice.
    const std::vector<std::string>& FormLines() const { return formLines_; }

    struct Item;
    struct RunEnd;

private:
    // Worker side.
    void WorkerMain();
    void PostJob(std::function<void()> job);
    void ToUi(std::function<void()> task);
    void JobStartup(std::string configured);
    void JobApply(RunSetup setup, bool announce);
    void JobSetOne(std::string name, std::string value);
    void JobRun(int count, std::shared_ptr<const RunSetup> setup);
    void JobClose();
    bool WaitForRoom();
    std::shared_ptr<Item> MakeItem(const GrayImage& front, const GrayImage* rear,
                                   const RunSetup& setup);
    void Snapshot(std::vector<std::string>& lines, std::map<std::string, std::string>& values);
    bool StillThere();

    // User-interface side.
    void SetState(int state);
    void Post(void (SaneScanner::*step)());
    void Receive(std::shared_ptr<Item> item);
    void ReceiveEnd(std::shared_ptr<RunEnd> end);
    void ProcessNext();
    void OutputPhase();
    void PocketPhase();
    void SettleAfterStop();
    void SettleAfterFault();
    void ClearItems();
    void AnnounceFeedingStarted();
    void AnnounceTransportDead();
    void FinishReturnToOptions();
    void Dead(const std::string& why);
    RunSetup ReadSetup();
    void PersistSequence();

    zelvar::ControlSite& site_;
    zelvar::ZelvarEvents& events_;
    SaneConfig config_;
    std::shared_ptr<bool> alive_;
    controls::OptionCache generic_;
    controls::OptionCache driver_;
    controls::ControlLog zelvarLog_;
    controls::ControlLog iqaLog_;

    int state_ = kShutDown;
    int sequence_ = 0;
    int nextSequence_ = 1;
    int itemNumber_ = 0;
    int runFed_ = 0;
    int runPocketed_ = 0;
    bool stopping_ = false;
    bool returnPending_ = false;
    bool noMicrSaid_ = false;
    std::map<std::string, bool> commandsSaid_;
    std::string make_, model_, deviceName_;
    std::vector<std::string> formLines_;
    std::map<std::string, std::string> deviceValues_;
    std::shared_ptr<const RunSetup> setup_;
    std::shared_ptr<Item> item_;
    bool busy_ = false;
    std::deque<std::shared_ptr<Item>> arrived_;
    std::shared_ptr<RunEnd> ended_;

    // Shared with the worker.
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    int ahead_ = 0;  // documents handed over and not yet in the pocket
    std::atomic<bool> stop_{false};
    std::thread worker_;

    // Worker only.
    std::unique_ptr<SaneDevice> device_;
    RunSetup applied_;
    int dpi_ = 200;
};

}  // namespace sanectl
