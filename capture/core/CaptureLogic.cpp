/*
 * Holds the capture window's behaviour: it reacts to the window's commands and to the control's
 * events by calling the control through CZelvar and updating the view. Each handler opens a
 * MessageQueue::Handling scope, and message boxes added inside it wait until that scope ends, so a
 * box does not break into a handler half way. State carried between events links the handlers:
 * itemInProgress_, closePending_, the item and pocket counters, feedSource_ and the run timing.
 * OnNewItem, OnSetItemOutput and OnItemInPocket follow one item, while OnReadyToFeed,
 * OnFeedingStopped and OnItemsCleared start and end runs. Image capture and tile layout are handed
 * to images_.
 */
#include "core/CaptureLogic.h"

#include <time.h>

#include <cstdio>

#include "core/OptionText.h"

namespace capture {

namespace {

constexpr const char* kNotReadyQuestion =
    "Zelvar is not in the correct state to shutdown. If shutdown now, that application (or PC) "
    "may need to be restarted.\n\nDo you wish to continue?";
constexpr const char* kTransportDeadText =
    "The transport is dead \nZelvar could not establish a connection to the scanner. \nPlease "
    "close this application and check scanner cable connections or scanner driver installation.";
constexpr const char* kIqaDefectText = "IQA Defect Present (see log for details)";

}  // namespace

CaptureLogic::CaptureLogic(CZelvar& control, CaptureView& view, TickSource ticks)
    : control_(control), view_(view), ticks_(std::move(ticks)), messages_(view) {}

std::uint32_t CaptureLogic::SystemTicks() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // Truncated to 32 bits, the count wraps about every 49.7 days. UpdateFeedingRate subtracts in
    // unsigned arithmetic, so an interval across one wrap still comes out right: start 0xFFFFFF00
    // and now 0x100 give 512 ms.
    return static_cast<std::uint32_t>(ms);
}

bool CaptureLogic::DriverSet(const char* section, const char* key) {
    return IsSet(control_.GetDriverOption(section, key));
}

bool CaptureLogic::GenericSet(const char* section, const char* key) {
    return IsSet(control_.GetGenericOption(section, key));
}

// Compared without regard to case: "Main Hopper" gives 0, "card scanner" gives 3, and any other
// text, an empty option included, gives 2.
int CaptureLogic::FeedSourceCode(const std::string& feedSource) {
    if (EqualsNoCase(feedSource, "Main Hopper")) {
        return 0;
    }
    if (EqualsNoCase(feedSource, "Card Scanner")) {
        return 3;
    }
    return 2;
}

// Example: mode "Feed Specified Count" gives 25 with count "25", and 1 with a count LeadingInt
// reads as negative. "Feed Single Item" gives 1 whatever the count, and any other mode gives 0.
// Mode names are compared exactly, case included.
int CaptureLogic::ItemsToFeed(const std::string& feedMode, const std::string& feedCount) {
    int count = LeadingInt(feedCount);
    if (count < 0) {
        count = 1;
    }
    if (feedMode == "Feed Specified Count") {
        return count;
    }
    if (feedMode == "Feed Single Item") {
        return 1;
    }
    return 0;
}

// ---- window and commands ----------------------------------------------------------------------

void CaptureLogic::OnInitDialog() {
    bool started = false;
    {
        const MessageQueue::Handling handling(messages_);
        // Startup runs inside the handling scope, so any box it causes, and the failure box, are
        // shown before the quit request below.
        started = control_.Startup();
        if (!started) {
            messages_.Add(
                {"Couldn't startup Zelvar", "Error", BoxButtons::Ok, BoxIcon::Exclamation});
        }
    }
    // The box has been answered (its scope ended); only now may the program be asked to end.
    if (!started) {
        view_.PostQuit();
    }
    view_.SetItemInfo("(no item)");
    view_.SetMoreInfo("(no item)");
    // Set last, because OnSize lays out tiles only from here on.
    layoutReady_ = true;
}

void CaptureLogic::OnStartFeeding() {
    const MessageQueue::Handling handling(messages_);
    // Restarts the run count, so the first item pocketed in this run starts the timing in
    // UpdateFeedingRate.
    runCounter_ = 0;
    control_.SetDriverOption("Sorting", "SortBy",
                             DriverSet("ZelvarFlex", "AlternatePocket") ? "PC" : "NONE");
    if (GenericSet("OptionalDevices", "NeedOcr")) {
        control_.SetGenericOption("OptionalDevices", "NeedOcrReader1", "True");
    }
    // Feeding itself is not started here; StartFeeding is called only from OnReadyToFeed.
    control_.ApplyOptions();
}

void CaptureLogic::OnStopFeeding() {
    const MessageQueue::Handling handling(messages_);
    // Stop is disabled here only when the control accepts the request; OnFeedingStopped disables
    // it in any case.
    if (control_.StopFeeding()) {
        view_.EnableStop(false);
    }
}

void CaptureLogic::OnSize() {
    const MessageQueue::Handling handling(messages_);
    if (layoutReady_) {
        images_.LayOutTiles(control_, view_, false);
    }
    view_.RepaintAll();
}

void CaptureLogic::Report(const char* text, BoxIcon icon) {
    messages_.Add({text, kProgramName, BoxButtons::Ok, icon});
}

void CaptureLogic::CloseWindow() {
    // Boxes still waiting belong to a window that is going; the operator chose to close it.
    messages_.Close();
    view_.CloseNow();
}

void CaptureLogic::AskAndForceClose() {
    if (messages_.Ask({kNotReadyQuestion, kProgramName, BoxButtons::YesNo, BoxIcon::Question}) !=
        BoxResult::Yes) {
        // Items handled while the question was open have their boxes waiting behind it; the
        // close request's handler shows them when it ends.
        return;
    }
    // Stopped first, then shut down, without waiting for either to finish. closePending_ is not
    // set on this path, so a later OnShutDownComplete does not close the window again.
    control_.StopFeeding();
    control_.Shutdown();
    CloseWindow();
}

void CaptureLogic::OnCloseRequest() {
    const MessageQueue::Handling handling(messages_);
    const int state = control_.GetState();
    // Three cases. While feeding, the operator must confirm a forced close. When the control is
    // already shut down or shutting down, the window closes at once. Otherwise the control is
    // asked to shut down, and the window closes in OnShutDownComplete.
    if (state == zelvar::state::kFeeding) {
        AskAndForceClose();
        return;
    }
    if (state == zelvar::state::kShutDown || state == zelvar::state::kShuttingDown) {
        CloseWindow();
        return;
    }
    // The control may finish shutting down from inside the call; the close is pending from the
    // moment it is asked for.
    closePending_ = true;
    if (!control_.Shutdown()) {
        closePending_ = false;
        AskAndForceClose();
    }
}

// ---- control events ---------------------------------------------------------------------------

void CaptureLogic::OnReadyToFeed(int previousState) {
    const MessageQueue::Handling handling(messages_);
    // A ready state reached from kStoppedNeedsOptions goes back to options at once. One reached
    // from kFeeding ends a run and starts nothing. Any other previous state sets up the devices
    // and starts a new run.
    if (previousState == zelvar::state::kStoppedNeedsOptions) {
        control_.ReturnToOptions();
        return;
    }
    if (previousState == zelvar::state::kFeeding) {
        return;
    }
    if (GenericSet("OptionalDevices", "NeedRearEndorser")) {
        const std::string line1 = control_.GetDriverOption("ZelvarFlex", "FixedLine1");
        const std::string line2 = control_.GetDriverOption("ZelvarFlex", "FixedLine2");
        const std::string line3 = control_.GetDriverOption("ZelvarFlex", "FixedLine3");
        // Side 1 is kRear. The three fixed lines are copied from the ZelvarFlex options only when
        // a rear endorser is needed.
        control_.SetFixedEndorseLine(1, 1, line1);
        control_.SetFixedEndorseLine(1, 2, line2);
        control_.SetFixedEndorseLine(1, 3, line3);
    }
    const std::string virtualLine = control_.GetDriverOption("ZelvarFlex", "VEndorseLine");
    // An empty option, or "none" in any case, sends no virtual endorse command.
    if (!virtualLine.empty() && !EqualsNoCase(virtualLine, "none")) {
        control_.RunCommand("SetVirtualEndorse(\"" + virtualLine + " \")");
    }
    images_.PrepareFileSet(control_);
    feedSource_ = FeedSourceCode(control_.GetDriverOption("ZelvarFlex", "FeedSource"));
    // Read one after the other: as two arguments of one call their order would be the
    // compiler's.
    const std::string feedMode = control_.GetDriverOption("ZelvarFlex", "FeedMode");
    const std::string feedCount = control_.GetDriverOption("ZelvarFlex", "FeedCount");
    const int items = ItemsToFeed(feedMode, feedCount);
    // Images, layout and itemInProgress_ are reset only when the control accepts the start; a
    // refused start leaves them as they were.
    if (control_.StartFeeding(feedSource_, items)) {
        itemInProgress_ = false;
        images_.EmptyImages();
        images_.LayOutTiles(control_, view_, true);
        view_.RepaintAll();
    }
}

void CaptureLogic::OnOptionsChangeable(int /*previousState*/) {
    const MessageQueue::Handling handling(messages_);
    // Entering options clears the image slots and enables Start; OnOptionsApplying disables Start
    // again.
    images_.ResetSlots();
    view_.EnableStart(true);
}

void CaptureLogic::OnOptionsApplying() {
    const MessageQueue::Handling handling(messages_);
    view_.EnableStart(false);
    if (DriverSet("ZelvarFlex", "PrintMicrLine")) {
        control_.RunCommand("ClearPrintItems()");
    }
}

void CaptureLogic::OnFeedingStarted() {
    const MessageQueue::Handling handling(messages_);
    view_.EnableStop(true);
}

void CaptureLogic::OnFeedingStopped(int /*reason*/, int /*itemsFed*/, int /*itemsInPocket*/) {
    const MessageQueue::Handling handling(messages_);
    view_.EnableStop(false);
    // itemInProgress_ is set by OnNewItem and cleared only by OnItemsCleared or by a new start. So
    // once any item was fed, the return to options waits for OnItemsCleared.
    if (!itemInProgress_) {
        control_.ReturnToOptions();
    }
}

void CaptureLogic::OnItemsCleared() {
    const MessageQueue::Handling handling(messages_);
    itemInProgress_ = false;
    control_.ReturnToOptions();
}

void CaptureLogic::OnStateChanged(int newState, int previousState) {
    const MessageQueue::Handling handling(messages_);
    char text[96];
    // 96 bytes hold the fixed text plus two ints of up to 11 characters each.
    std::snprintf(text, sizeof text, "!!!!ZelvarFlex %d -> %d State Transition", previousState,
                  newState);
    control_.WriteLog(text);
    // Only the end of a run, from feeding to ready, prints the receipt built from
    // OnSetItemOutput's QueuePrintText commands.
    if (previousState == zelvar::state::kFeeding && newState == zelvar::state::kReadyToFeed &&
        DriverSet("ZelvarFlex", "PrintMicrLine")) {
        control_.RunCommand("PrintToReceipt()");
    }
}

void CaptureLogic::OnNewItem() {
    const MessageQueue::Handling handling(messages_);
    // Item numbers keep rising across runs; only runCounter_ is reset for each run.
    ++itemNumber_;
    itemInProgress_ = true;
    control_.SetItemNumber(itemNumber_);
    view_.SetItemInfo("(NewItem)");
    view_.SetMoreInfo("");
    // Kept as text so that OnItemInPocket can push the same counters again.
    itemNumberText_ = std::to_string(itemNumber_);
    view_.PushCounters(itemNumberText_, pocketCountText_);
}

void CaptureLogic::OnTransportDead() {
    const MessageQueue::Handling handling(messages_);
    view_.EnableStop(false);
    view_.EnableStart(false);
    Report(kTransportDeadText, BoxIcon::None);
}

void CaptureLogic::OnShutDownComplete() {
    const MessageQueue::Handling handling(messages_);
    // Only a close in progress is finished here.
    if (closePending_) {
        closePending_ = false;
        CloseWindow();
    }
}

// ---- items ------------------------------------------------------------------------------------

void CaptureLogic::CountPocketedItem() {
    // pocketCount_ is a total over all runs, while runCounter_ counts the current run for the
    // rate.
    ++pocketCount_;
    pocketCountText_ = std::to_string(pocketCount_);
    ++runCounter_;
}

void CaptureLogic::UpdateFeedingRate() {
    const std::uint32_t now = ticks_();
    // The first pocketed item of a run only starts the clock, and items 2 to 9 show no rate yet.
    if (runCounter_ == 1) {
        runStart_ = now;
        view_.SetRateText("");
        return;
    }
    if (runCounter_ < 10) {
        return;
    }
    const std::uint32_t elapsed = now - runStart_;
    // A zero interval would divide by zero, so the shown rate is then left as it was.
    if (elapsed == 0) {
        return;
    }
    // The product is taken in 64 bits: in 32 it wraps after 71,583 items of one run and the
    // box would show nonsense.
    const std::uint64_t rate =
        static_cast<std::uint64_t>(runCounter_ - 1) * 60000u / static_cast<std::uint64_t>(elapsed);
    char text[96];
    std::snprintf(text, sizeof text, "Feeding \r\napproximately \r\n%lu docs per min.",
                  static_cast<unsigned long>(rate));
    view_.SetRateText(text);
}

void CaptureLogic::ReportFailedTests() {
    static const char* const kSide[2] = {"Front", "Rear"};
    // Tests 1 to 14 are checked on both sides and on bitonal and grayscale images, 56 queries each
    // with a last argument of 1. Only a result of 1 is logged.
    for (int test = 1; test <= 14; ++test) {
        for (int side = 0; side < 2; ++side) {
            for (int kind = 0; kind < 2; ++kind) {
                if (control_.GetIqaTestResult(side, kind, test, 1) == 1) {
                    const std::string name = control_.GetIqaTestName(side, kind, test, 1);
                    control_.WriteLog(std::string(kSide[side]) + " " + name + " defect present.");
                }
            }
        }
    }
}

void CaptureLogic::OnSetItemOutput(int itemNumber) {
    const MessageQueue::Handling handling(messages_);
    const std::string micr = control_.GetMicrLine(1);
    view_.SetItemInfo("(SetItemOutput) MICR: " + micr);

    const int pockets = LeadingInt(control_.GetScannerInfo("General", "PocketCount"));
    // Alternating needs more than one pocket. Item 1 goes to pocket 1, item 2 to pocket 2, and
    // item 3 to pocket 1 again.
    if (pockets > 1 && DriverSet("ZelvarFlex", "AlternatePocket")) {
        // Computed in unsigned arithmetic so that even the lowest item number has a parity.
        const bool even = ((static_cast<unsigned>(itemNumber) - 1u) % 2u) == 0u;
        control_.SetPocket(even ? 1 : 2);
    }
    if (DriverSet("Inkjet", "UseSmartEndorse")) {
        control_.SetItemEndorseLine(1, 1, micr);
    }
    if (feedSource_ != 3 && DriverSet("ZelvarFlex", "PrintTranNo")) {
        control_.SetItemEndorseLine(1, 1, "Transaction#:<00000000>");
        control_.SetItemEndorseLine(1, 2, micr);
    }
    if (DriverSet("ZelvarFlex", "PrintMicrLine")) {
        control_.RunCommand("QueuePrintText(\"Item: " + std::to_string(itemNumber) + " \")");
        control_.RunCommand("QueuePrintText(\"MICR: " + micr + "\")");
    }
    // Images are taken here when the scanner offers them during the output event; OnItemInPocket
    // takes them downstream only when it does not.
    if (IsSet(control_.GetScannerInfo("General", "ImagesAvailableDuringOutputEvent"))) {
        images_.Capture(control_, view_, Stream::Upstream, messages_);
    }
    if (GenericSet("OptionalDevices", "NeedIQA") &&
        GenericSet("OptionalDevices", "NeedIQAUpstream")) {
        view_.SetMoreInfo(control_.GetIqaDefect() ? kIqaDefectText : "");
        ReportFailedTests();
    }
    if (DriverSet("ZelvarFlex", "CaptureMICR")) {
        images_.AppendMicrCapture(control_, itemNumber);
    }
    // The item is done; its boxes are shown when this handler's scope ends, and only then may a
    // box's event loop let the next items in.
}

void CaptureLogic::OnItemInPocket(int /*itemNumber*/) {
    const MessageQueue::Handling handling(messages_);
    view_.SetItemInfo("(ItemInPocket) MICR: " + control_.GetMicrLine(1));
    const std::string needOcr = control_.GetGenericOption("OptionalDevices", "NeedOCR");
    if (IsSet(needOcr)) {
        view_.SetMoreInfo("(ItemInPocket) OCR: " + control_.GetOcrLine(1));
    }
    CountPocketedItem();
    // Status 2 is the only one for which images, IQA results and the feed rate are handled; items
    // of every other status are still counted as pocketed.
    if (control_.GetItemStatus() == 2) {
        if (!IsSet(control_.GetScannerInfo("General", "ImagesAvailableDuringOutputEvent")) &&
            IsSet(control_.GetScannerInfo("General", "ImagesAvailableDuringPocketEvent"))) {
            images_.Capture(control_, view_, Stream::Downstream, messages_);
        }
        if (GenericSet("OptionalDevices", "NeedIQA") &&
            GenericSet("OptionalDevices", "NeedIQADownstream")) {
            // Unlike the upstream check, which always updates the text, the defect text here is
            // set only when NeedOCR reads "false" in any case.
            if (control_.GetIqaDefect() && EqualsNoCase(needOcr, "false")) {
                view_.SetMoreInfo(kIqaDefectText);
            }
            ReportFailedTests();
        }
        UpdateFeedingRate();
    }
    // Pushed for every pocketed item, whatever its status, with the item number text set by
    // OnNewItem.
    view_.PushCounters(itemNumberText_, pocketCountText_);
}

}  // namespace capture
