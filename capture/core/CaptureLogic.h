#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "control/CZelvar.h"
#include "control/ZelvarControl.h"
#include "core/CaptureView.h"
#include "core/ItemImages.h"
#include "core/MessageQueue.h"

// The capture window's behaviour without the window: start-up, the feeding commands, the
// control's events, the per-item handlers, the counters and the feeding rate, closing.
namespace capture {

inline constexpr const char* kProgramName = "ZelvarFlex";

class CaptureLogic final : public zelvar::ZelvarEvents {
public:
    // Milliseconds of a monotonic clock, wrapping at 2^32 as the system tick count does.
    using TickSource = std::function<std::uint32_t()>;

    CaptureLogic(CZelvar& control, CaptureView& view, TickSource ticks = SystemTicks);

    static std::uint32_t SystemTicks();

    // Window start-up, once the window and the control exist.
    void OnInitDialog();
    // Commands.
    void OnStartFeeding();
    void OnStopFeeding();
    // Close box, system menu or Exit.
    void OnCloseRequest();
    // The window's size changed.
    void OnSize();

    // Control events.
    void OnStateChanged(int newState, int previousState) override;
    void OnTransportDead() override;
    void OnOptionsChangeable(int previousState) override;
    void OnOptionsApplying() override;
    void OnReadyToFeed(int previousState) override;
    void OnFeedingStarted() override;
    void OnShutDownComplete() override;
    void OnFeedingStopped(int reason, int itemsFed, int itemsInPocket) override;
    void OnNewItem() override;
    void OnSetItemOutput(int itemNumber) override;
    void OnItemInPocket(int itemNumber) override;
    void OnItemsCleared() override;

    const ItemImages& Images() const { return images_; }
    int ItemNumber() const { return itemNumber_; }
    int PocketCount() const { return pocketCount_; }
    int RunCounter() const { return runCounter_; }
    bool ItemInProgress() const { return itemInProgress_; }
    int FeedSourceCode() const { return feedSource_; }
    bool LayoutReady() const { return layoutReady_; }
    bool ClosePending() const { return closePending_; }

    // 0 for "Main Hopper", 3 for "Card Scanner", 2 for anything else.
    static int FeedSourceCode(const std::string& feedSource);
    // Items to feed for a FeedMode and FeedCount; 0 means no limit.
    static int ItemsToFeed(const std::string& feedMode, const std::string& feedCount);

private:
    bool DriverSet(const char* section, const char* key);
    bool GenericSet(const char* section, const char* key);
    void CountPocketedItem();
    void UpdateFeedingRate();
    void ReportFailedTests();
    void AskAndForceClose();
    void CloseWindow();
    void Report(const char* text, BoxIcon icon);

    CZelvar& control_;
    CaptureView& view_;
    TickSource ticks_;
    ItemImages images_;
    MessageQueue messages_;

    int itemNumber_ = 0;
    int pocketCount_ = 0;
    int runCounter_ = 0;
    std::uint32_t runStart_ = 0;
    bool itemInProgress_ = false;
    int feedSource_ = 0;
    bool layoutReady_ = false;
    bool closePending_ = false;
    std::string itemNumberText_;
    std::string pocketCountText_;
};

}  // namespace capture
