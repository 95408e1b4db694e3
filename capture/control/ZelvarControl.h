#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The scanning control as the capture application sees it: a component that owns the scanner,
// its transport states, its option sets, the images of each document and a log. It is driven by
// operations (one per dispatch id) and answers with events delivered on the application's
// user-interface thread, some of them from inside an operation the application is calling.
//
// A concrete control implements ZelvarControl; the application talks to it through CZelvar.
namespace zelvar {

// Dispatch ids of the operations. The numbers are the control's own and stay fixed.
enum class DispatchId : int {
    Startup = 1,
    Shutdown = 2,
    GetState = 3,
    ApplyOptions = 5,
    StartFeeding = 6,
    StopFeeding = 7,
    SetItemNumber = 8,
    GetSequenceNumber = 9,
    GetMicrLine = 10,
    GetOcrLine = 11,
    SetPocket = 12,
    SetItemEndorseLine = 15,
    RunCommand = 33,
    WriteLog = 34,
    WriteErrorLog = 35,
    GetScannerInfo = 36,
    SetGenericOption = 38,
    GetGenericOption = 39,
    SetDriverOption = 41,
    GetDriverOption = 42,
    ReturnToOptions = 50,
    GetItemStatus = 53,
    GetImageAddress = 59,
    GetImageSize = 60,
    SetFixedEndorseLine = 64,
    GetIqaDefect = 68,
    GetIqaTestResult = 69,
    GetIqaTestName = 72,
    GetVersion = 76,
};

// Ids of the events.
enum class EventId : int {
    StateChanged = 1,
    TransportDead = 2,
    OptionsChangeable = 4,
    OptionsApplying = 5,
    ReadyToFeed = 6,
    FeedingStarted = 9,
    ShutDownComplete = 11,
    FeedingStopped = 12,
    NewItem = 13,
    SetItemOutput = 14,
    ItemInPocket = 15,
    ItemsCleared = 18,
};

// Transport states the application tells apart. A control may use other values in between.
namespace state {
inline constexpr int kShutDown = 0;
inline constexpr int kReadyToFeed = 4;
inline constexpr int kFeeding = 5;
inline constexpr int kStoppedNeedsOptions = 6;  // as previous state of ReadyToFeed
inline constexpr int kShuttingDown = 7;
}  // namespace state

// Sides and kinds of an item's images.
inline constexpr int kFront = 0;
inline constexpr int kRear = 1;
inline constexpr int kBitonal = 0;
inline constexpr int kGrayscale = 1;
inline constexpr int kThirdImage = 2;

// Where image bytes lie inside this process. Pointer-sized: the control keeps ownership and the
// bytes stay valid until the event handler that asked for them returns.
using ImageAddress = std::uintptr_t;

// The application's side of the events. Called on the user-interface thread only.
class ZelvarEvents {
public:
    virtual ~ZelvarEvents() = default;
    virtual void OnStateChanged(int newState, int previousState) = 0;
    virtual void OnTransportDead() = 0;
    virtual void OnOptionsChangeable(int previousState) = 0;
    virtual void OnOptionsApplying() = 0;
    virtual void OnReadyToFeed(int previousState) = 0;
    virtual void OnFeedingStarted() = 0;
    virtual void OnShutDownComplete() = 0;
    virtual void OnFeedingStopped(int reason, int itemsFed, int itemsInPocket) = 0;
    virtual void OnNewItem() = 0;
    virtual void OnSetItemOutput(int itemNumber) = 0;
    virtual void OnItemInPocket(int itemNumber) = 0;
    virtual void OnItemsCleared() = 0;
};

// What the hosting application offers a control: a way to run work later on the
// user-interface thread (the control's events that are not fired from inside a call).
class ControlSite {
public:
    virtual ~ControlSite() = default;
    // Runs `task` on the user-interface thread once `delay` has passed (zero: as soon as the
    // event loop gets to it). Tasks with the same due time run in the order they were posted.
    // With a zero delay it may be called from any thread: a control that works on a thread of
    // its own hands its results to the user-interface thread this way.
    virtual void Post(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// One method per operation. Results the application does not read are still returned, so a
// control can be tested on its own. Options and information are text; an absent one is empty.
class ZelvarControl {
public:
    virtual ~ZelvarControl() = default;

    virtual bool Startup() = 0;
    virtual bool Shutdown() = 0;
    virtual int GetState() = 0;
    virtual bool ApplyOptions() = 0;
    virtual bool StartFeeding(int feedSource, int count) = 0;
    virtual bool StopFeeding() = 0;
    virtual bool SetItemNumber(int itemNumber) = 0;
    virtual int GetSequenceNumber() = 0;
    virtual std::string GetMicrLine(int which) = 0;
    virtual std::string GetOcrLine(int reader) = 0;
    virtual bool SetPocket(int pocket) = 0;
    virtual bool SetItemEndorseLine(int side, int line, const std::string& text) = 0;
    virtual std::string RunCommand(const std::string& command) = 0;
    virtual bool WriteLog(const std::string& text) = 0;
    virtual bool WriteErrorLog(const std::string& text) = 0;
    virtual std::string GetScannerInfo(const std::string& section, const std::string& key) = 0;
    virtual bool SetGenericOption(const std::string& section, const std::string& key,
                                  const std::string& value) = 0;
    virtual std::string GetGenericOption(const std::string& section, const std::string& key) = 0;
    virtual bool SetDriverOption(const std::string& section, const std::string& key,
                                 const std::string& value) = 0;
    virtual std::string GetDriverOption(const std::string& section, const std::string& key) = 0;
    virtual bool ReturnToOptions() = 0;
    virtual int GetItemStatus() = 0;
    virtual ImageAddress GetImageAddress(int side, int kind) = 0;
    virtual int GetImageSize(int side, int kind) = 0;
    virtual bool SetFixedEndorseLine(int side, int line, const std::string& text) = 0;
    virtual bool GetIqaDefect() = 0;
    virtual int GetIqaTestResult(int side, int kind, int test, int which) = 0;
    virtual std::string GetIqaTestName(int side, int kind, int test, int which) = 0;
    virtual std::string GetVersion() = 0;
};

}  // namespace zelvar
