#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CheckImages.h"
#include "ControlLog.h"
#include "OptionCache.h"
#include "OptionFiles.h"
#include "control/ZelvarControl.h"

namespace simscanner {

// The log, option-file and channel parts are the control side's common ones.
using namespace controls;

// Class id under which the simulated scanner is created.
inline constexpr const char* kSimulatedScannerClassId = "{6B1F2C7E-9D43-4A58-B0E1-5C3A7D92F184}";

// States of the simulated transport. 0, 4, 5, 6 and 7 are the ones the application tells
// apart; the others are the scanner's own.
enum SimState : int {
    kShutDown = 0,
    kStartingUp = 1,
    kOptionsChangeable = 2,
    kApplyingOptions = 3,
    kReadyToFeed = 4,
    kFeeding = 5,
    kJammed = 6,
    kShuttingDown = 7,
    kTransportDead = 8,
};

// How the simulated scanner behaves; read from the driver options' "Simulator" section at
// start-up unless the owner fixed them (tests).
struct SimulatorSettings {
    int hopperDocuments = 50;
    int docsPerMinute = 90;  // 0: no pause between documents
    int iqaDefectPercent = 8;
    int otherStatusPercent = 3;
    int imagePoolSize = 6;
    unsigned seed = 0;  // 0: from the clock
    bool failStartup = false;
    bool refuseStartFeeding = false;
    bool refuseShutdown = false;
    int jamAfter = 0;
    int transportDeadAfter = 0;
    int zeroImageEvery = 0;  // front bitonal image at address 0
    int zeroSizeEvery = 0;   // front bitonal image of size 0
    int corruptImageEvery = 0;
};

struct SimulatorConfig {
    OptionFiles options;
    std::filesystem::path loggingFolder;
    std::string zelvarChannel = "ZelvarLog";
    std::string iqaChannel = "IQALog";
    // When set, these settings are used and the "Simulator" section is not read.
    std::unique_ptr<SimulatorSettings> fixedSettings;
};

// A stand-in for the scanning control with a simulated check scanner behind it.
class SimulatedScanner final : public zelvar::ZelvarControl {
public:
    SimulatedScanner(zelvar::ControlSite& site, zelvar::ZelvarEvents& events,
                     SimulatorConfig config);
    ~SimulatedScanner() override;

    // The configuration the program uses: option files as LocateOptionFiles finds them, logs in
    // the all-users data folder.
    static SimulatorConfig DefaultConfig();
    // Registers the class id with CZelvar in this process (default configuration), as the
    // plug-in does in ZelvarFlex (tests and benchmarks; suite::simscanner_inprocess).
    static const char* Register();

    const SimulatorSettings& Settings() const { return settings_; }
    SimulatorSettings& MutableSettings() { return settings_; }
    // Every command and endorsement the scanner carried out, as it logged them.
    const std::vector<std::string>& Printed() const { return printed_; }
    int Pocket() const { return pocket_; }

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

    static const char* IqaTestName(int test);  // 1 to 14; empty otherwise

private:
    struct PoolEntry {
        CheckFace face;
        // [side][kind]
        std::array<std::array<Bytes, 3>, 2> images;
    };
    struct Item {
        bool present = false;
        std::string micr;
        std::string ocr;
        int status = 2;
        const PoolEntry* images = nullptr;
        std::array<std::array<bool, 3>, 2> zero{};
        std::array<std::array<bool, 3>, 2> zeroSize{};
        std::array<std::array<bool, 3>, 2> corrupt{};
        std::array<std::array<std::array<bool, 15>, 3>, 2> iqa{};
        bool defect = false;
        std::array<std::array<std::string, 4>, 2> endorse;
    };

    void Post(std::chrono::milliseconds delay, void (SimulatedScanner::*step)());
    void SetState(int state);
    std::chrono::milliseconds Period() const;
    std::chrono::milliseconds Pause(int percentOfPeriod) const;
    void LoadSettings();
    void ReadImagingOptions();
    std::string PoolKey() const;
    // True when the image pool for the current options exists; otherwise starts rendering it
    // and runs `then` once it is complete.
    bool PoolReady(void (SimulatedScanner::*then)());
    void RenderPoolEntry(PoolEntry& entry, std::size_t index, std::size_t side) const;
    void RenderPoolSide(PoolEntry& entry, std::size_t side) const;
    void MakeItem();
    void PersistSequence();

    // Posted steps.
    void FinishStartup();
    void FinishApply();
    void RenderNextPoolEntry();
    void BeginFeeding();
    void FeedNext();
    void OutputPhase();
    void PocketPhase();
    void AnnounceStop();
    void SettleAfterStop();
    void ClearItems();
    void ClearJam();
    void AnnounceTransportDead();
    void FinishShutdown();
    void FinishReturnToOptions();

    zelvar::ControlSite& site_;
    zelvar::ZelvarEvents& events_;
    SimulatorConfig config_;
    SimulatorSettings settings_;
    std::shared_ptr<bool> alive_;
    OptionCache generic_;
    OptionCache driver_;
    ControlLog zelvarLog_;
    ControlLog iqaLog_;
    std::mt19937 random_;

    int state_ = kShutDown;
    int sequence_ = 0;
    int nextSequence_ = 1;
    int itemNumber_ = 0;
    int runLimit_ = 0;
    int runFed_ = 0;
    int runPocketed_ = 0;
    bool stopping_ = false;
    bool returnPending_ = false;
    int pocket_ = 0;
    int pocketCount_ = 2;
    std::array<std::string, 4> fixedRear_;
    std::vector<std::string> receipt_;
    std::vector<std::string> printed_;
    std::array<std::array<bool, 3>, 2> wanted_{};
    std::string grayFormat_;
    bool grayTiffJpeg_ = true;
    int jpegQuality_ = 75;
    std::map<std::string, std::vector<PoolEntry>> pools_;  // complete pools only
    const std::vector<PoolEntry>* pool_ = nullptr;
    // The pool being rendered, one side of one document per step, for the state it is wanted in.
    std::vector<PoolEntry> building_;
    std::string buildingKey_;
    int buildingState_ = kShutDown;
    void (SimulatedScanner::*afterBuilding_)() = nullptr;
    std::size_t built_ = 0;
    Bytes corrupt_;
    Item item_;
    int itemCounter_ = 0;
};

}  // namespace simscanner
