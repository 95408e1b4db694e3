// The capture window's handlers, driven by the simulated scanner stepped by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RecordingControl.h"
#include "RecordingView.h"
#include "RunCheck.h"
#include "SimHarness.h"
#include "control/CZelvar.h"
#include "core/CaptureLogic.h"
#include "core/ItemImages.h"

namespace fs = std::filesystem;
using capture::BoxResult;
using capture::CaptureLogic;

namespace {

// True when `wanted` occurs in `calls` in this order (other calls may come in between).
bool InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted) {
    auto it = calls.begin();
    for (const auto& w : wanted) {
        // The search resumes just past the previous match, so one recorded call cannot satisfy two
        // wanted entries: wanted {A, A} needs two A calls in the record.
        it = std::find(it, calls.end(), w);
        if (it == calls.end()) {
            return false;
        }
        ++it;
    }
    return true;
}

int Count(const std::vector<std::string>& list, const std::string& what) {
    return static_cast<int>(std::count(list.begin(), list.end(), what));
}

// The logic under test talks to the CZelvar control, which wraps a RecordingControl, which wraps
// the simulated scanner; the scanner's events go through RecordingEvents on to the logic. Create
// may be called again within a test to start afresh on the same harness, view and event record,
// which keep what earlier runs left unless the test resets them.
class CaptureLogicTest : public ::testing::Test {
protected:
    void Create(const simscanner::SimulatorSettings& settings = QuietSettings()) {
        // The logic's clock: each read returns the current tick and then advances it by tickStep,
        // so with the defaults successive reads give 1000, 1100, 1200. Tests change tickStep to
        // set the feeding rate the logic measures.
        logic = std::make_unique<CaptureLogic>(control, view, [this] {
            const std::uint32_t t = tick;
            tick += tickStep;
            return t;
        });
        // Routes the recorded events to this logic object; a second Create redirects them away
        // from the previous one.
        events.SetNext(logic.get());
        auto simulator =
            std::make_unique<simscanner::SimulatedScanner>(h.site, events, h.Config(settings));
        sim = simulator.get();
        // Ownership of the simulator passes to the recorder and the recorder's to the control; sim
        // and rec stay behind as raw pointers for the test to steer and inspect them.
        auto recording = std::make_unique<RecordingControl>(std::move(simulator));
        rec = recording.get();
        control.Attach(std::move(recording));
    }
    // Window start-up and everything the control does until it waits for the operator.
    void Start() {
        logic->OnInitDialog();
        // Drains what the harness has queued, so the control's start-up events have all been
        // handled by the time Start returns.
        h.site.RunAll();
    }
    // One Start Feeding command and the whole run that follows.
    void Feed() {
        logic->OnStartFeeding();
        h.site.RunAll();
    }
    // A fatal ASSERT in a helper ends only the helper, not the test; a test that must stop on
    // failure has to check for it.
    void RunUntilEvent(const std::string& event, int occurrence = 1) {
        ASSERT_TRUE(h.site.RunUntil([&] { return Count(events.events, event) >= occurrence; }))
            << event;
    }
    // The MICR text shown for the first item at its SetItemOutput event, from the view's history
    // of item texts; empty when none was shown. rfind(prefix, 0) == 0 is a starts-with test.
    std::string FirstMicr() const {
        for (const auto& t : view.itemInfos) {
            const std::string prefix = "(SetItemOutput) MICR: ";
            if (t.rfind(prefix, 0) == 0) {
                return t.substr(prefix.size());
            }
        }
        return {};
    }

    SimHarness h;
    RecordingView view;
    RecordingEvents events;
    CZelvar control;
    std::unique_ptr<CaptureLogic> logic;
    simscanner::SimulatedScanner* sim = nullptr;
    RecordingControl* rec = nullptr;
    // Start and step of the fake clock; see the lambda in Create.
    std::uint32_t tick = 1000;
    std::uint32_t tickStep = 100;
};

// Three items in a hopper of three: setup calls precede StartFeeding, pockets alternate 1, 2, 1,
// and once the run ends the control returns to options. The second run carries the item numbers on
// from 4 to 6 while RunCounter counts only the current run's three.
TEST_F(CaptureLogicTest, RunDrivesTheControlInOrderAndNumbersItemsAcrossRuns) {
    Create(QuietSettings(3));
    Start();
    EXPECT_TRUE(view.startEnabled);
    EXPECT_EQ(view.itemInfo, "(no item)");
    Feed();
    EXPECT_TRUE(InOrder(
        rec->calls, {"SetDriverOption(Sorting,SortBy,PC)",
                     "SetGenericOption(OptionalDevices,NeedOcrReader1,True)", "ApplyOptions()",
                     "SetFixedEndorseLine(1,1,FOR DEPOSIT ONLY)",
                     "SetFixedEndorseLine(1,2,CORVELLAN TRUST BANK)", "SetFixedEndorseLine(1,3,)",
                     "StartFeeding(0,0)", "SetItemNumber(1)", "SetPocket(1)", "SetItemNumber(2)",
                     "SetPocket(2)", "SetItemNumber(3)", "SetPocket(1)",
                     "WriteLog(!!!!ZelvarFlex 5 -> 4 State Transition)", "ReturnToOptions()"}));
    EXPECT_EQ(Count(rec->calls, "StartFeeding(0,0)"), 1) << "ReadyToFeed after 5 starts nothing";
    EXPECT_EQ(Count(events.events, "ReadyToFeed(5)"), 1);
    EXPECT_TRUE(view.startEnabled);
    EXPECT_FALSE(view.stopEnabled);
    EXPECT_EQ(view.itemNumber, "3");
    EXPECT_EQ(view.pocketCount, "3");
    EXPECT_EQ(logic->RunCounter(), 3);

    // Clearing the record lets the second run's calls be matched on their own.
    rec->calls.clear();
    Feed();
    EXPECT_TRUE(InOrder(rec->calls, {"SetItemNumber(4)", "SetPocket(2)", "SetItemNumber(5)",
                                     "SetPocket(1)", "SetItemNumber(6)", "SetPocket(2)"}));
    EXPECT_EQ(logic->ItemNumber(), 6);
    EXPECT_EQ(logic->RunCounter(), 3);
    EXPECT_EQ(view.pocketCount, "6");
}

// A run that feeds nothing ends with no item in progress: the application returns to option
// changing at FeedingStopped, and the operator can feed again.
TEST_F(CaptureLogicTest, EmptyHopperReturnsToOptionsAndFeedsAgain) {
    Create(QuietSettings(0));
    Start();
    Feed();
    EXPECT_EQ(logic->ItemNumber(), 0);
    EXPECT_TRUE(InOrder(events.events, {"FeedingStarted", "FeedingStopped", "ReadyToFeed(5)",
                                        "OptionsChangeable(4)"}));
    EXPECT_EQ(Count(events.events, "ItemsCleared"), 0);
    EXPECT_TRUE(InOrder(rec->calls, {"StartFeeding(0,0)", "ReturnToOptions()"}));
    EXPECT_EQ(sim->GetState(), simscanner::kOptionsChangeable);
    EXPECT_TRUE(view.startEnabled);
    EXPECT_FALSE(view.stopEnabled);

    // The hopper is filled and the next run feeds.
    sim->MutableSettings().hopperDocuments = 2;
    Feed();
    EXPECT_EQ(logic->ItemNumber(), 2);
    EXPECT_EQ(Count(events.events, "OptionsChangeable(4)"), 2);
    EXPECT_TRUE(view.startEnabled);
}

// jamAfter = 2 stops the simulator after two of the five items: the control goes from 5 to 6, and
// from 6 the logic starts nothing but returns to options (state 4), leaving Start enabled.
TEST_F(CaptureLogicTest, JamEndsInStateSixAndOnlyReturnsToOptions) {
    auto settings = QuietSettings(5);
    settings.jamAfter = 2;
    Create(settings);
    Start();
    Feed();
    EXPECT_EQ(Count(events.events, "ReadyToFeed(6)"), 1);
    EXPECT_EQ(rec->Calls("StartFeeding").size(), 1u);
    EXPECT_EQ(logic->ItemNumber(), 2);
    EXPECT_TRUE(InOrder(events.events, {"StateChanged(6,5)", "FeedingStopped", "ReadyToFeed(6)",
                                        "OptionsChangeable(4)"}));
    EXPECT_TRUE(view.startEnabled);
    EXPECT_EQ(sim->GetState(), simscanner::kOptionsChangeable);
}

// Feed Specified Count parses its count as atoi does, so "  +7x" gives 7 and "abc" or "" give 0,
// while "-5" gives 1. Single Item always gives 1, Continuously 0, and the mode match is
// case-sensitive. Feed source names match regardless of case; an empty name gives 2, as Manual
// Drop does.
TEST(CaptureOptionsTest, FeedModeAndCountGiveTheNumberOfItems) {
    struct Case {
        const char* mode;
        const char* count;
        int items;
    } cases[] = {
        {"Feed Specified Count", "12", 12}, {"Feed Specified Count", "  +7x", 7},
        {"Feed Specified Count", "-5", 1},  {"Feed Specified Count", "abc", 0},
        {"Feed Specified Count", "", 0},    {"Feed Single Item", "40", 1},
        {"Feed Continuously", "40", 0},     {"Something else", "3", 0},
        {"feed specified count", "3", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureLogic::ItemsToFeed(c.mode, c.count), c.items)
            << c.mode << " / " << c.count;
    }
    EXPECT_EQ(CaptureLogic::FeedSourceCode("main hopper"), 0);
    EXPECT_EQ(CaptureLogic::FeedSourceCode("CARD SCANNER"), 3);
    EXPECT_EQ(CaptureLogic::FeedSourceCode("Manual Drop"), 2);
    EXPECT_EQ(CaptureLogic::FeedSourceCode(""), 2);
}

// Manual Drop is source code 2 and the count 4 goes through as given; only four of the ten
// documents in the hopper are fed.
TEST_F(CaptureLogicTest, FeedOptionsReachStartFeeding) {
    Create(QuietSettings(10));
    h.Driver("ZelvarFlex", "FeedMode", "Feed Specified Count");
    h.Driver("ZelvarFlex", "FeedCount", "4");
    h.Driver("ZelvarFlex", "FeedSource", "Manual Drop");
    Start();
    Feed();
    EXPECT_EQ(rec->Calls("StartFeeding"), std::vector<std::string>{"StartFeeding(2,4)"});
    EXPECT_EQ(logic->ItemNumber(), 4);
}

// What ReadyToFeed reads and calls, in its order: the count is read after the mode.
TEST_F(CaptureLogicTest, ReadyToFeedReadsItsOptionsInTheirOrder) {
    Create(QuietSettings(1));
    Start();
    // With quietOptionReads off the recorder lists the option reads as well, which the slice below
    // needs.
    rec->quietOptionReads = false;
    Feed();
    // The slice starts after the 3 -> 4 transition log and runs through StartFeeding itself, hence
    // to + 1.
    const auto from = std::find(rec->calls.begin(), rec->calls.end(),
                                "WriteLog(!!!!ZelvarFlex 3 -> 4 State Transition)");
    ASSERT_NE(from, rec->calls.end());
    const auto to = std::find(from, rec->calls.end(), "StartFeeding(0,0)");
    ASSERT_NE(to, rec->calls.end());
    EXPECT_EQ(std::vector<std::string>(from + 1, to + 1),
              (std::vector<std::string>{
                  "GetGenericOption(OptionalDevices,NeedRearEndorser)",
                  "GetDriverOption(ZelvarFlex,FixedLine1)",
                  "GetDriverOption(ZelvarFlex,FixedLine2)",
                  "GetDriverOption(ZelvarFlex,FixedLine3)",
                  "SetFixedEndorseLine(1,1,FOR DEPOSIT ONLY)",
                  "SetFixedEndorseLine(1,2,CORVELLAN TRUST BANK)",
                  "SetFixedEndorseLine(1,3,)",
                  "GetDriverOption(ZelvarFlex,VEndorseLine)",
                  "GetGenericOption(ZelvarFlex,SaveImages)",
                  "GetDriverOption(ZelvarFlex,FeedSource)",
                  "GetDriverOption(ZelvarFlex,FeedMode)",
                  "GetDriverOption(ZelvarFlex,FeedCount)",
                  // Logged from inside the call, which is recorded once it returns.
                  "WriteLog(!!!!ZelvarFlex 4 -> 5 State Transition)",
                  "StartFeeding(0,0)",
              }));
}

TEST_F(CaptureLogicTest, RateShowsFromTheTenthItem) {
    Create(QuietSettings(12));
    // Each clock read now advances 500 ms instead of 100.
    tickStep = 500;
    Start();
    Feed();
    // Items 1 to 9 leave the box as item 1 emptied it; item 10 is 9 items in 4.5 s.
    ASSERT_EQ(view.rateTexts.size(), 4u);
    EXPECT_EQ(view.rateTexts[0], "");
    // 9 items x 60000 / 4500 ms = 120 docs per minute; the box text breaks its lines with CR LF.
    EXPECT_EQ(view.rateTexts[1], "Feeding \r\napproximately \r\n120 docs per min.");
    EXPECT_EQ(view.rateTexts[3], "Feeding \r\napproximately \r\n120 docs per min.");
}

TEST_F(CaptureLogicTest, RateStaysRightPastTheThirtyTwoBitProduct) {
    // (items - 1) x 60000 passes 2^32 at item 71,584; the rate must not wrap there.
    h.Generic("OptionalDevices", "NeedImaging", "false");
    h.Generic("OptionalDevices", "NeedIQA", "false");
    h.Generic("OptionalDevices", "NeedRearEndorser", "false");
    h.Driver("ZelvarFlex", "AlternatePocket", "false");
    Create(QuietSettings(71600));
    tickStep = 100;
    Start();
    Feed();
    ASSERT_EQ(logic->RunCounter(), 71600);
    // 71,599 items in 7,159,900 ms.
    EXPECT_EQ(view.rateTexts.back(), "Feeding \r\napproximately \r\n600 docs per min.");
}

TEST_F(CaptureLogicTest, RateIsNotComputedWithAZeroDivisor) {
    Create(QuietSettings(12));
    // A clock that never advances makes every elapsed time 0, so the only rate text is the empty
    // one item 1 leaves.
    tickStep = 0;
    Start();
    Feed();
    EXPECT_EQ(view.rateTexts, std::vector<std::string>{""});
}

// With a failed start-up the logic shows one exclamation box, asks the view to quit once, and
// leaves Start disabled with no item shown.
TEST_F(CaptureLogicTest, StartupFailureReportsAndQuits) {
    auto settings = QuietSettings();
    settings.failStartup = true;
    Create(settings);
    Start();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, "Couldn't startup Zelvar");
    EXPECT_EQ(view.messages[0].caption, "Error");
    EXPECT_EQ(view.messages[0].icon, capture::BoxIcon::Exclamation);
    EXPECT_EQ(view.quits, 1);
    EXPECT_EQ(view.itemInfo, "(no item)");
    EXPECT_FALSE(view.startEnabled);
    // Closing in state 0 neither stops nor shuts down.
    rec->calls.clear();
    logic->OnCloseRequest();
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(rec->Calls("StopFeeding").empty());
    EXPECT_TRUE(rec->Calls("Shutdown").empty());
}

// Shutdown called straight on the control puts it in state 7; a close request then closes at once,
// neither calling Shutdown again nor asking.
TEST_F(CaptureLogicTest, ClosingWhileShuttingDownClosesAtOnce) {
    Create();
    Start();
    ASSERT_TRUE(control.Shutdown());
    ASSERT_EQ(control.GetState(), 7);
    rec->calls.clear();
    logic->OnCloseRequest();
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(rec->Calls("Shutdown").empty());
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(CaptureLogicTest, ClosingWhileFeedingAsks) {
    // Each answer gets a fresh view, event record and logic, so the two passes do not see each
    // other's boxes or events.
    for (BoxResult answer : {BoxResult::No, BoxResult::Yes}) {
        SCOPED_TRACE(answer == BoxResult::Yes ? "Yes" : "No");
        view = RecordingView{};
        events.events.clear();
        Create(QuietSettings(5));
        Start();
        logic->OnStartFeeding();
        RunUntilEvent("NewItem");
        ASSERT_EQ(control.GetState(), 5);
        rec->calls.clear();
        view.answers = {answer};
        logic->OnCloseRequest();
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].buttons, capture::BoxButtons::YesNo);
        EXPECT_EQ(view.messages[0].icon, capture::BoxIcon::Question);
        EXPECT_EQ(view.messages[0].caption, "ZelvarFlex");
        if (answer == BoxResult::No) {
            EXPECT_EQ(view.closes, 0);
            // No asks only for the state before the question; nothing is stopped, and running the
            // harness on feeds the rest of the five items.
            EXPECT_EQ(rec->calls, std::vector<std::string>{"GetState()"});
            h.site.RunAll();
            EXPECT_EQ(logic->ItemNumber(), 5) << "feeding went on";
        } else {
            // The control reports its state change from inside Shutdown; that is logged too.
            EXPECT_EQ(rec->calls,
                      (std::vector<std::string>{"GetState()", "StopFeeding()",
                                                "WriteLog(!!!!ZelvarFlex 5 -> 7 State Transition)",
                                                "Shutdown()"}));
            EXPECT_EQ(view.closes, 1);
        }
    }
}

// At rest the close request starts a shutdown and keeps the window open; the window closes only
// when ShutDownComplete arrives, with no box shown.
TEST_F(CaptureLogicTest, ClosingAtRestWaitsForShutDownComplete) {
    Create();
    Start();
    logic->OnCloseRequest();
    EXPECT_EQ(view.closes, 0);
    EXPECT_TRUE(logic->ClosePending());
    h.site.RunAll();
    EXPECT_EQ(Count(events.events, "ShutDownComplete"), 1);
    EXPECT_EQ(view.closes, 1);
    EXPECT_TRUE(view.messages.empty());
}

// A shutdown the simulator refuses brings a question: No leaves the window open after one Shutdown
// call; Yes stops feeding, calls Shutdown a second time and closes regardless.
TEST_F(CaptureLogicTest, RefusedShutdownAsksAndYesForcesTheClose) {
    for (BoxResult answer : {BoxResult::No, BoxResult::Yes}) {
        view = RecordingView{};
        auto settings = QuietSettings();
        settings.refuseShutdown = true;
        Create(settings);
        Start();
        rec->calls.clear();
        view.answers = {answer};
        logic->OnCloseRequest();
        ASSERT_EQ(view.messages.size(), 1u);
        if (answer == BoxResult::No) {
            EXPECT_EQ(view.closes, 0);
            EXPECT_EQ(rec->calls, (std::vector<std::string>{"GetState()", "Shutdown()"}));
        } else {
            EXPECT_EQ(view.closes, 1);
            EXPECT_TRUE(
                InOrder(rec->calls, {"GetState()", "Shutdown()", "StopFeeding()", "Shutdown()"}));
        }
    }
}

// Pockets alternate only when PocketCount reads as more than one and AlternatePocket is true in
// any case; then each of the three items gets a SetPocket call. An empty or non-numeric count
// gives none.
TEST_F(CaptureLogicTest, PocketsAlternateOnlyWithMoreThanOnePocket) {
    struct Case {
        const char* pocketCount;
        const char* alternate;
        int setPocketCalls;
    } cases[] = {{"2", "true", 3}, {"2", "TRUE", 3}, {"2", "false", 0},
                 {"1", "true", 0}, {"", "true", 0},  {"two", "true", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pocketCount) + "/" + c.alternate);
        view = RecordingView{};
        // These driver options persist in the harness across Creates, so every case sets both of
        // them.
        h.Driver("General", "PocketCount", c.pocketCount);
        h.Driver("ZelvarFlex", "AlternatePocket", c.alternate);
        Create(QuietSettings(3));
        Start();
        Feed();
        EXPECT_EQ(static_cast<int>(rec->Calls("SetPocket").size()), c.setPocketCalls);
    }
}

TEST_F(CaptureLogicTest, EndorsementLinesFollowSmartEndorseTransactionAndFeedSource) {
    struct Case {
        const char* source;
        bool smart;
        bool tranNo;
        std::vector<std::string> lines;  // "<M>" stands for the item's MICR text
    } cases[] = {
        {"Main Hopper", false, true, {"1,1,Transaction#:<00000000>", "1,2,<M>"}},
        {"Card Scanner", false, true, {}},
        {"Main Hopper", true, true, {"1,1,<M>", "1,1,Transaction#:<00000000>", "1,2,<M>"}},
        {"Card Scanner", true, true, {"1,1,<M>"}},
        {"Main Hopper", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.smart ? " smart" : "") + (c.tranNo ? " tran" : ""));
        view = RecordingView{};
        h.Driver("ZelvarFlex", "FeedSource", c.source);
        h.Driver("Inkjet", "UseSmartEndorse", c.smart ? "True" : "false");
        h.Driver("ZelvarFlex", "PrintTranNo", c.tranNo ? "true" : "false");
        Create(QuietSettings(1));
        Start();
        Feed();
        const std::string micr = FirstMicr();
        ASSERT_FALSE(micr.empty());
        std::vector<std::string> expected;
        // Only the first "<M>" in a line is replaced; no case line holds more than one.
        for (std::string line : c.lines) {
            const auto at = line.find("<M>");
            if (at != std::string::npos) {
                line.replace(at, 3, micr);
            }
            expected.push_back("SetItemEndorseLine(" + line + ")");
        }
        EXPECT_EQ(rec->Calls("SetItemEndorseLine"), expected);
    }
}

// With PrintMicrLine on, each of the two items queues its item line and its MICR line between one
// clear and one print: 1 + 2 x 2 + 1 = 6 commands. Item 2's MICR line, commands[4], is not
// compared because FirstMicr gives item 1's.
TEST_F(CaptureLogicTest, ReceiptLinesAreClearedQueuedAndPrinted) {
    h.Driver("ZelvarFlex", "PrintMicrLine", "true");
    Create(QuietSettings(2));
    Start();
    Feed();
    const auto commands = rec->Calls("RunCommand");
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[0], "RunCommand(ClearPrintItems())");
    EXPECT_EQ(commands[1], "RunCommand(QueuePrintText(\"Item: 1 \"))");
    EXPECT_EQ(commands[2], "RunCommand(QueuePrintText(\"MICR: " + FirstMicr() + "\"))");
    EXPECT_EQ(commands[3], "RunCommand(QueuePrintText(\"Item: 2 \"))");
    EXPECT_EQ(commands[5], "RunCommand(PrintToReceipt())");
    EXPECT_NE(std::find(sim->Printed().begin(), sim->Printed().end(), "Receipt: Item: 2 "),
              sim->Printed().end());
}

// An empty VEndorseLine, or "none" in any case, sends no virtual endorsement; any other text is
// sent with a space appended. VEndorseLine is still "Paid" for the last run, which checks only
// that without a rear endorser no fixed line is set.
TEST_F(CaptureLogicTest, VirtualEndorsementUnlessEmptyOrNone) {
    struct Case {
        const char* value;
        bool command;
    } cases[] = {{"", false}, {"none", false}, {"NONE", false}, {"Paid", true}};
    for (const auto& c : cases) {
        h.Driver("ZelvarFlex", "VEndorseLine", c.value);
        Create(QuietSettings(1));
        Start();
        Feed();
        const auto commands = rec->Calls("RunCommand(SetVirtualEndorse");
        if (c.command) {
            EXPECT_EQ(commands,
                      std::vector<std::string>{"RunCommand(SetVirtualEndorse(\"Paid \"))"});
        } else {
            EXPECT_TRUE(commands.empty()) << c.value;
        }
    }
    h.Generic("OptionalDevices", "NeedRearEndorser", "false");
    Create(QuietSettings(1));
    Start();
    Feed();
    EXPECT_TRUE(rec->Calls("SetFixedEndorseLine").empty());
}

// With defects on every test downstream only, NeedOcr true lets the OCR text shown at ItemInPocket
// take the box, false in any case shows the defect text, and an empty value leaves the box empty.
// Every case queries all 56 results and logs each defect under Front or Rear.
TEST_F(CaptureLogicTest, MoreInfoAfterAnIqaDefectDependsOnNeedOcr) {
    struct Case {
        const char* needOcr;
        std::string moreInfoPrefix;
    } cases[] = {{"true", "(ItemInPocket) OCR: $"},
                 {"false", "IQA Defect Present (see log for details)"},
                 {"FALSE", "IQA Defect Present (see log for details)"},
                 {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.needOcr);
        view = RecordingView{};
        h.Generic("OptionalDevices", "NeedOcr", c.needOcr);
        h.Generic("OptionalDevices", "NeedIQAUpstream", "false");
        h.Generic("OptionalDevices", "NeedIQADownstream", "true");
        auto settings = QuietSettings(1);
        settings.iqaDefectPercent = 100;
        Create(settings);
        Start();
        Feed();
        EXPECT_EQ(view.moreInfo.substr(0, c.moreInfoPrefix.size()), c.moreInfoPrefix);
        if (c.moreInfoPrefix.empty()) {
            EXPECT_EQ(view.moreInfo, "");
        }
        EXPECT_EQ(rec->iqaQueries, 56);
        EXPECT_FALSE(rec->Calls("WriteLog(Front ").empty() && rec->Calls("WriteLog(Rear ").empty());
        for (const auto& line : rec->Calls("WriteLog(")) {
            if (line.find("defect present.") != std::string::npos) {
                EXPECT_TRUE(line.rfind("WriteLog(Front ", 0) == 0 ||
                            line.rfind("WriteLog(Rear ", 0) == 0);
            }
        }
    }
}

// All 56 result queries, test by test, front then rear, bitonal then grayscale; a defect's
// name is asked for and logged right after its result, as the control logged the item's defects.
TEST_F(CaptureLogicTest, FailedTestsAreQueriedInTheirOrder) {
    auto settings = QuietSettings(3);
    settings.iqaDefectPercent = 100;
    Create(settings);
    Start();
    Feed();
    // The defects the control logged in IQA.log, keyed by scanner sequence number and then by
    // (test, side, kind); numbered maps item numbers to sequence numbers.
    const auto defects = runcheck::LoggedDefects({{}, {}, {}, {}, h.logging / "IQA.log", 0});
    std::vector<std::string> expected;
    for (int n = 1; n <= 3; ++n) {
        const auto& found = defects.at(rec->numbered.at(n).sequence);
        for (int test = 1; test <= 14; ++test) {
            for (int side = 0; side < 2; ++side) {
                for (int kind = 0; kind < 2; ++kind) {
                    // The query arguments are side, kind, test and 1, while the loops run test
                    // outermost, then side, then kind, which is the order the calls must come in.
                    const std::string args = std::to_string(side) + "," + std::to_string(kind) +
                                             "," + std::to_string(test) + ",1";
                    expected.push_back("GetIqaTestResult(" + args + ")");
                    if (found.count({test, side, kind}) != 0) {
                        expected.push_back("GetIqaTestName(" + args + ")");
                        expected.push_back(
                            std::string("WriteLog(") + (side == 0 ? "Front " : "Rear ") +
                            simscanner::SimulatedScanner::IqaTestName(test) + " defect present.)");
                    }
                }
            }
        }
    }
    // Only result and name queries and defect log lines are kept, so other calls between them do
    // not affect the comparison.
    std::vector<std::string> got;
    for (const auto& call : rec->calls) {
        if (call.rfind("GetIqaTest", 0) == 0 ||
            call.find(" defect present.)") != std::string::npos) {
            got.push_back(call);
        }
    }
    EXPECT_EQ(got, expected);
    // 14 tests x 2 sides x 2 kinds = 56 queries for each of the three items.
    EXPECT_EQ(rec->iqaQueries, 3 * 56);
}

// With the default IQA settings, the box's value at SetItemOutput is the defect text when every
// test fails and empty when none does, and it replaces whatever it held before.
TEST_F(CaptureLogicTest, UpstreamIqaAlwaysReplacesMoreInfo) {
    for (int percent : {0, 100}) {
        view = RecordingView{};
        auto settings = QuietSettings(1);
        settings.iqaDefectPercent = percent;
        Create(settings);
        Start();
        Feed();
        const std::string expected =
            percent == 100 ? "IQA Defect Present (see log for details)" : "";
        // SetItemOutput's value is the one before ItemInPocket shows the OCR text.
        ASSERT_GE(view.moreInfos.size(), 3u);
        EXPECT_EQ(view.moreInfos[view.moreInfos.size() - 2], expected);
        EXPECT_EQ(rec->iqaQueries, 56);
    }
}

// NeedIQA off outweighs both stream options: no result or defect queries at all, though every test
// would fail.
TEST_F(CaptureLogicTest, IqaStreamOptionsWithoutNeedIqaDoNothing) {
    h.Generic("OptionalDevices", "NeedIQA", "false");
    h.Generic("OptionalDevices", "NeedIQAUpstream", "true");
    h.Generic("OptionalDevices", "NeedIQADownstream", "true");
    auto settings = QuietSettings(2);
    settings.iqaDefectPercent = 100;
    Create(settings);
    Start();
    Feed();
    EXPECT_EQ(rec->iqaQueries, 0);
    EXPECT_TRUE(rec->Calls("GetIqaDefect").empty());
}

// Every item comes with a status other than 2: no images are fetched, IQA is not queried and no
// rate is shown, yet all three items still reach their pocket and count.
TEST_F(CaptureLogicTest, StatusOtherThanTwoSkipsImagesIqaAndRate) {
    h.Driver("General", "ImagesAvailableDuringOutputEvent", "false");
    h.Driver("General", "ImagesAvailableDuringPocketEvent", "true");
    h.Generic("OptionalDevices", "NeedIQAUpstream", "false");
    h.Generic("OptionalDevices", "NeedIQADownstream", "true");
    auto settings = QuietSettings(3);
    settings.otherStatusPercent = 100;
    Create(settings);
    Start();
    Feed();
    EXPECT_TRUE(rec->Calls("GetImageAddress").empty());
    EXPECT_EQ(rec->iqaQueries, 0);
    EXPECT_TRUE(view.rateTexts.empty());
    EXPECT_EQ(view.pocketCount, "3");
    EXPECT_EQ(view.itemInfo.rfind("(ItemInPocket) MICR: ", 0), 0u);
}

// Two items with four slots each give 8 fetches when either event has images and none when neither
// does; with both set they are still fetched at only one of the events.
TEST_F(CaptureLogicTest, ImagesAreFetchedOnceWhenBothEventsHaveThem) {
    struct Case {
        const char* output;
        const char* pocket;
        int fetches;
    } cases[] = {
        {"true", "true", 8}, {"false", "true", 8}, {"true", "false", 8}, {"false", "false", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + "/" + c.pocket);
        view = RecordingView{};
        h.Driver("General", "ImagesAvailableDuringOutputEvent", c.output);
        h.Driver("General", "ImagesAvailableDuringPocketEvent", c.pocket);
        Create(QuietSettings(2));
        Start();
        Feed();
        EXPECT_EQ(static_cast<int>(rec->Calls("GetImageAddress").size()), c.fetches);
    }
}

// Slots follow side then kind, whatever order the options are switched on in. One image fills 752
// x 395; with two to four, front slots take the first row and rear slots the second, in tiles of
// 366 x 192; with five or six, slots fill two columns in order, in tiles of 231 x 121. Tiles are 5
// px apart: 11 + 366 + 5 = 382.
TEST_F(CaptureLogicTest, SlotsAndTilesForOneToSixImages) {
    struct Case {
        std::vector<const char*> wanted;
        std::vector<std::pair<int, int>> slotList;  // side, kind
        std::vector<capture::Rect> tiles;
    } cases[] = {
        {{"NeedRearImage2"}, {{1, 1}}, {{11, 83, 752, 395}}},
        {{"NeedFrontImage1", "NeedRearImage1"},
         {{0, 0}, {1, 0}},
         {{11, 83, 366, 192}, {11, 280, 366, 192}}},
        {{"NeedFrontImage2", "NeedFrontImage1", "NeedRearImage1"},
         {{0, 0}, {0, 1}, {1, 0}},
         {{11, 83, 366, 192}, {382, 83, 366, 192}, {11, 280, 366, 192}}},
        {{"NeedFrontImage1", "NeedFrontImage2", "NeedRearImage1", "NeedRearImage2"},
         {{0, 0}, {0, 1}, {1, 0}, {1, 1}},
         {{11, 83, 366, 192}, {382, 83, 366, 192}, {11, 280, 366, 192}, {382, 280, 366, 192}}},
        {{"NeedFrontImage1", "NeedFrontImage2", "NeedFrontImage3", "NeedRearImage1",
          "NeedRearImage2"},
         {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}},
         {{11, 83, 231, 121},
          {247, 83, 231, 121},
          {11, 209, 231, 121},
          {247, 209, 231, 121},
          {11, 335, 231, 121}}},
        {{"NeedFrontImage1", "NeedFrontImage2", "NeedFrontImage3", "NeedRearImage1",
          "NeedRearImage2", "NeedRearImage3"},
         {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}},
         {{11, 83, 231, 121},
          {247, 83, 231, 121},
          {11, 209, 231, 121},
          {247, 209, 231, 121},
          {11, 335, 231, 121},
          {247, 335, 231, 121}}},
    };
    const char* const all[] = {"NeedFrontImage1", "NeedFrontImage2", "NeedFrontImage3",
                               "NeedRearImage1",  "NeedRearImage2",  "NeedRearImage3"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slotList.size());
        // Generic options persist in the harness across Creates, so all six image options are set
        // in every case.
        for (const char* key : all) {
            const bool on = std::find_if(c.wanted.begin(), c.wanted.end(), [&](const char* w) {
                                return std::string(w) == key;
                            }) != c.wanted.end();
            h.Generic("OptionalDevices", key, on ? "true" : "false");
        }
        events.events.clear();
        Create(QuietSettings(1));
        Start();
        // Tiles are checked as soon as feeding starts, before any image has come.
        logic->OnStartFeeding();
        RunUntilEvent("FeedingStarted");
        const auto& images = logic->Images();
        ASSERT_EQ(images.SlotCount(), static_cast<int>(c.slotList.size()));
        for (int i = 0; i < images.SlotCount(); ++i) {
            EXPECT_EQ(images.Slot(i).side, c.slotList[static_cast<std::size_t>(i)].first);
            EXPECT_EQ(images.Slot(i).kind, c.slotList[static_cast<std::size_t>(i)].second);
            EXPECT_EQ(images.Tile(i), c.tiles[static_cast<std::size_t>(i)]) << i;
        }
        h.site.RunAll();
        // Images wider than their tile are fitted to its width, keeping their proportions.
        for (int i = 0; i < images.SlotCount(); ++i) {
            const auto& tile = images.Tile(i);
            const auto& image = images.Image(i);
            ASSERT_FALSE(image.isNull());
            EXPECT_LE(tile.width, c.tiles[static_cast<std::size_t>(i)].width);
            EXPECT_NEAR(static_cast<double>(tile.height) / tile.width,
                        static_cast<double>(image.height()) / image.width(), 0.01);
        }
    }
    // NeedImaging off leaves no slots, whatever the six image options say.
    h.Generic("OptionalDevices", "NeedImaging", "false");
    Create(QuietSettings(1));
    Start();
    Feed();
    EXPECT_EQ(logic->Images().SlotCount(), 0);
}

// A card scanner item has only the front bitonal and grayscale slots, (0,0) and (0,1), for each of
// the two items, and the feed source code sent is 3.
TEST_F(CaptureLogicTest, CardScannerLimitsToTwoImages) {
    h.Driver("ZelvarFlex", "FeedSource", "Card Scanner");
    Create(QuietSettings(2));
    Start();
    Feed();
    EXPECT_EQ(logic->Images().SlotCount(), 2);
    EXPECT_EQ(rec->Calls("GetImageAddress"),
              (std::vector<std::string>{"GetImageAddress(0,0)", "GetImageAddress(0,1)",
                                        "GetImageAddress(0,0)", "GetImageAddress(0,1)"}));
    EXPECT_EQ(rec->Calls("StartFeeding"), std::vector<std::string>{"StartFeeding(3,0)"});
}

TEST(ImageFileNameTest, PrefixSequenceSlotAndExtension) {
    using capture::ItemImages;
    // Prefix, underscore, sequence padded to five digits (more are kept, as 1234567 shows),
    // underscore, slot padded to two, then the extension as given.
    EXPECT_EQ(ItemImages::FileName("/Scans/batch", 12, 0, "TIF"), "/Scans/batch_00012_00.TIF");
    EXPECT_EQ(ItemImages::FileName("/Scans/batch", 1234567, 5, "jpg"),
              "/Scans/batch_1234567_05.jpg");
}

TEST_F(CaptureLogicTest, SavedFilesHoldTheDeliveredBytes) {
    const fs::path folder = h.temp.Path() / "captures";
    h.Generic("ZelvarFlex", "SaveImages", "True");
    h.Generic("ZelvarFlex", "CaptureFolder", folder.string());
    h.Generic("ZelvarFlex", "RootFilename", "batch");
    h.Generic("ZelvarFlex", "Extension", "");
    Create(QuietSettings(3));
    Start();
    Feed();
    // An empty Extension option gives TIF.
    EXPECT_EQ(logic->Images().Extension(), "TIF");
    int files = 0;
    for (int seq = 1; seq <= 3; ++seq) {
        for (int slot = 0; slot < 4; ++slot) {
            const fs::path file =
                capture::ItemImages::FileName((folder / "batch").string(), seq, slot, "TIF");
            ASSERT_TRUE(fs::exists(file)) << file;
            // Slot numbers map to side slot / 2 and kind slot % 2, so slots 0 to 3 are (0,0),
            // (0,1), (1,0) and (1,1); the fresh harness numbers sequences from 1, as the loop
            // does.
            const auto& want = rec->delivered.at({seq, slot / 2, slot % 2});
            const std::string got = FileBytes(file);
            EXPECT_EQ(got, std::string(want.begin(), want.end())) << file;
            ++files;
        }
    }
    EXPECT_EQ(files, 12);
    EXPECT_TRUE(rec->Calls("WriteErrorLog").empty());
}

TEST_F(CaptureLogicTest, EmptyRootFilenameOrUnwritableFolder) {
    // An empty root name saves nothing and says nothing.
    const fs::path folder = h.temp.Path() / "captures";
    h.Generic("ZelvarFlex", "SaveImages", "true");
    h.Generic("ZelvarFlex", "CaptureFolder", folder.string());
    h.Generic("ZelvarFlex", "RootFilename", "");
    Create(QuietSettings(1));
    Start();
    Feed();
    EXPECT_TRUE(fs::exists(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(rec->Calls("WriteErrorLog").empty());

    // A folder that cannot be made: each file is reported and the capture goes on.
    std::ofstream(h.temp.Path() / "plain") << "x";
    const fs::path bad = h.temp.Path() / "plain" / "sub";
    h.Generic("ZelvarFlex", "CaptureFolder", bad.string());
    h.Generic("ZelvarFlex", "RootFilename", "batch");
    view = RecordingView{};
    Create(QuietSettings(2));
    Start();
    Feed();
    const auto errors = rec->Calls("WriteErrorLog");
    // Two items x four slots = eight reports, one for each file that could not be written.
    ASSERT_EQ(errors.size(), 8u);
    // The scanner's sequence numbers go on from the earlier run.
    EXPECT_EQ(errors[0], "WriteErrorLog(Couldn't open file for writing: " + bad.string() +
                             "/batch_00002_00.TIF)");
    EXPECT_EQ(logic->ItemNumber(), 2);
    // The decoded images are kept and shown although saving failed.
    EXPECT_FALSE(logic->Images().Image(3).isNull());
    EXPECT_TRUE(view.messages.empty());
    const auto log = FileBytes(h.logging / "Zelvar.log");
    EXPECT_NE(log.find(" 1 ERROR: Couldn't open file for writing: "), std::string::npos);
}

TEST_F(CaptureLogicTest, MicrCaptureFileAppendsAcrossRunsAndStarts) {
    const fs::path file = h.temp.Path() / "micr.txt";
    h.Driver("ZelvarFlex", "CaptureMICR", "true");
    h.Driver("ZelvarFlex", "CaptureMICRFilename", file.string());
    Create(QuietSettings(2));
    Start();
    Feed();
    Feed();
    // A new program start numbers from 1 again and appends.
    logic.reset();
    Create(QuietSettings(1));
    Start();
    Feed();
    const std::string text = FileBytes(file);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    // Two runs of two items give lines [1] to [4]; the new logic object numbers from [1] again and
    // appends a fifth line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("[1] U", 0), 0u);
    EXPECT_EQ(lines[3].rfind("[4] U", 0), 0u);
    EXPECT_EQ(lines[4].rfind("[1] U", 0), 0u);

    // An empty file name and a file in a folder that does not exist each give one error log entry
    // for the run.
    h.Driver("ZelvarFlex", "CaptureMICRFilename", "");
    Create(QuietSettings(1));
    Start();
    Feed();
    EXPECT_EQ(rec->Calls("WriteErrorLog"),
              std::vector<std::string>{"WriteErrorLog(Capture MICR enabled but no file defined.)"});
    const std::string unopenable = (h.temp.Path() / "missing" / "micr.txt").string();
    h.Driver("ZelvarFlex", "CaptureMICRFilename", unopenable);
    Create(QuietSettings(1));
    Start();
    Feed();
    EXPECT_EQ(rec->Calls("WriteErrorLog"),
              std::vector<std::string>{
                  "WriteErrorLog(Could not open file to write MICR: " + unopenable + ")"});
}

TEST_F(CaptureLogicTest, ZeroAddressIsReportedPerStreamAndSkipped) {
    struct Case {
        const char* output;
        bool zeroSize;
        const char* message;
    } cases[] = {{"true", false, "Error getting upstream image address or size."},
                 {"true", true, "Error getting upstream image address or size."},
                 {"false", false, "Error getting downstream image address or size."}};
    for (const auto& c : cases) {
        view = RecordingView{};
        h.Driver("General", "ImagesAvailableDuringOutputEvent", c.output);
        auto settings = QuietSettings(2);
        (c.zeroSize ? settings.zeroSizeEvery : settings.zeroImageEvery) = 1;
        Create(settings);
        Start();
        Feed();
        // With both image events set (the pocket one is), images come only upstream.
        EXPECT_EQ(view.CountMessages(c.message), 2);
        EXPECT_EQ(view.messages.size(), 2u);
        EXPECT_EQ(view.messages[0].icon, capture::BoxIcon::Exclamation);
        EXPECT_EQ(view.messages[0].caption, "ZelvarFlex");
        EXPECT_TRUE(logic->Images().Image(0).isNull());
        EXPECT_FALSE(logic->Images().Image(1).isNull());
    }
}

// The operator takes a second or so to read each box; the scanner does not wait for him. Each
// box stays open while the control's next events arrive, as a box's own event loop runs them.
TEST_F(CaptureLogicTest, BoxesHeldOpenWhileTheScannerFeedsLeaveEachItemItsOwnData) {
    const fs::path folder = h.temp.Path() / "captures";
    const fs::path micr = h.temp.Path() / "micr.txt";
    h.Generic("ZelvarFlex", "SaveImages", "true");
    h.Generic("ZelvarFlex", "CaptureFolder", folder.string());
    h.Generic("ZelvarFlex", "RootFilename", "run");
    h.Driver("ZelvarFlex", "CaptureMICR", "true");
    h.Driver("ZelvarFlex", "CaptureMICRFilename", micr.string());
    // Sequence numbers 21 to 40: item 35 has both faults, seven boxes in all.
    h.Driver("Simulator", "NextSequenceNumber", "21");
    auto settings = QuietSettings(20);
    settings.docsPerMinute = 90;
    settings.imagePoolSize = 6;
    settings.iqaDefectPercent = 30;
    settings.otherStatusPercent = 10;
    settings.zeroImageEvery = 7;
    settings.corruptImageEvery = 5;
    Create(settings);
    // 60000 / 90 = 666 ms per document in integer division, so each box stays open for 999 ms of
    // simulated time, time enough for more items to arrive.
    const std::int64_t documentTime = 60000 / settings.docsPerMinute;
    view.whileOpen = [&] {
        const std::int64_t until = h.site.Now() + documentTime * 3 / 2;
        h.site.RunUntil([&] { return h.site.Now() >= until; });
    };
    Start();
    Feed();

    EXPECT_EQ(logic->ItemNumber(), 20);
    EXPECT_EQ(view.mostOpenBoxes, 1) << "a later item's box waits for the open one";
    std::vector<std::string> boxes;
    for (const auto& m : view.messages) {
        boxes.push_back(m.text);
        EXPECT_EQ(m.caption, "ZelvarFlex");
        EXPECT_EQ(m.buttons, capture::BoxButtons::Ok);
        EXPECT_EQ(m.icon, capture::BoxIcon::Exclamation);
    }
    ASSERT_EQ(rec->numbered.at(1).sequence, 21);
    EXPECT_EQ(boxes.size(), 7u);
    // Mismatches checks each of the 20 items against what the recorder saw the control deliver:
    // saved files, the MICR file, the IQA log and the boxes shown.
    const runcheck::Faults faults{settings.zeroImageEvery, settings.corruptImageEvery};
    const runcheck::Files files{folder, "run", "TIF", micr, h.logging / "IQA.log", 0};
    const auto wrong = runcheck::Mismatches(*rec, faults, files, 20, boxes);
    EXPECT_TRUE(wrong.empty()) << runcheck::Join(wrong);
    EXPECT_TRUE(view.startEnabled) << "the run ended and options may be changed again";
}

// Boxes that come while the shutdown question is open wait behind it: No shows them afterwards,
// Yes closes the window at once and they go with it.
TEST_F(CaptureLogicTest, BoxesRaisedWhileTheCloseQuestionIsOpenWaitBehindIt) {
    for (BoxResult answer : {BoxResult::No, BoxResult::Yes}) {
        SCOPED_TRACE(answer == BoxResult::Yes ? "Yes" : "No");
        view = RecordingView{};
        events.events.clear();
        auto settings = QuietSettings(6);
        settings.docsPerMinute = 90;
        settings.zeroImageEvery = 1;
        Create(settings);
        view.whileOpen = [&] {
            // 2 x 60000 / 90 = 1333 ms for each box.
            const std::int64_t until = h.site.Now() + 2 * 60000 / settings.docsPerMinute;
            h.site.RunUntil([&] { return h.site.Now() >= until; });
        };
        Start();
        logic->OnStartFeeding();
        RunUntilEvent("FeedingStarted");
        view.answers = {answer};
        logic->OnCloseRequest();
        h.site.RunAll();
        EXPECT_EQ(view.mostOpenBoxes, 1);
        ASSERT_FALSE(view.messages.empty());
        EXPECT_EQ(view.messages[0].buttons, capture::BoxButtons::YesNo);
        // With zeroImageEvery = 1 every item raises the same upstream box.
        const int itemBoxes = view.CountMessages(runcheck::kUpstreamBox);
        if (answer == BoxResult::No) {
            EXPECT_EQ(view.closes, 0);
            EXPECT_EQ(logic->ItemNumber(), 6);
            EXPECT_EQ(itemBoxes, 6) << "one per item, none lost";
            EXPECT_EQ(static_cast<int>(view.messages.size()), 1 + itemBoxes);
        } else {
            EXPECT_EQ(view.closes, 1);
            EXPECT_GE(logic->ItemNumber(), 1) << "items came while the question was open";
            EXPECT_EQ(view.messages.size(), 1u) << "nothing shown once the window has closed";
        }
    }
}

// A dead transport reported while an item's box is open waits for it, like any later box.
TEST_F(CaptureLogicTest, TransportDeadWaitsBehindTheItemsBoxes) {
    auto settings = QuietSettings(10);
    settings.docsPerMinute = 90;
    settings.zeroImageEvery = 1;
    settings.transportDeadAfter = 3;
    Create(settings);
    view.whileOpen = [&] {
        // 3 x 60000 / 90 = 2000 ms for each box, so several items arrive while one box is open.
        const std::int64_t until = h.site.Now() + 3 * 60000 / settings.docsPerMinute;
        h.site.RunUntil([&] { return h.site.Now() >= until; });
    };
    Start();
    Feed();
    EXPECT_EQ(view.mostOpenBoxes, 1);
    ASSERT_EQ(view.messages.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view.messages[static_cast<std::size_t>(i)].text, runcheck::kUpstreamBox);
    }
    EXPECT_EQ(view.messages[3].text.rfind("The transport is dead \nZelvar", 0), 0u);
    EXPECT_EQ(view.messages[3].icon, capture::BoxIcon::None);
    // A dead transport leaves both Start and Stop disabled.
    EXPECT_FALSE(view.startEnabled);
    EXPECT_FALSE(view.stopEnabled);
}

// Passes the control's events on and counts how deeply handlers are nested: a control may fire an
// event from inside a call that a handler makes. `item` is the item whose handler is the innermost
// one running (0: none, or another event's handler).
class NestingEvents final : public zelvar::ZelvarEvents {
public:
    explicit NestingEvents(zelvar::ZelvarEvents& next) : next_(next) {}
    // 1 for a handler or command run straight from the harness; more when a handler runs inside a
    // control call of another.
    int depth = 0;
    int item = 0;

    void OnStateChanged(int n, int p) override {
        Nest([&] { next_.OnStateChanged(n, p); });
    }
    void OnTransportDead() override {
        Nest([&] { next_.OnTransportDead(); });
    }
    void OnOptionsChangeable(int p) override {
        Nest([&] { next_.OnOptionsChangeable(p); });
    }
    void OnOptionsApplying() override {
        Nest([&] { next_.OnOptionsApplying(); });
    }
    void OnReadyToFeed(int p) override {
        Nest([&] { next_.OnReadyToFeed(p); });
    }
    void OnFeedingStarted() override {
        Nest([&] { next_.OnFeedingStarted(); });
    }
    void OnShutDownComplete() override {
        Nest([&] { next_.OnShutDownComplete(); });
    }
    void OnFeedingStopped(int a, int b, int c) override {
        Nest([&] { next_.OnFeedingStopped(a, b, c); });
    }
    void OnNewItem() override {
        Nest([&] { next_.OnNewItem(); });
    }
    void OnSetItemOutput(int n) override {
        // Only item events pass their item number; the others set item to 0 for as long as they
        // run.
        Nest([&] { next_.OnSetItemOutput(n); }, n);
    }
    void OnItemInPocket(int n) override {
        Nest([&] { next_.OnItemInPocket(n); }, n);
    }
    void OnItemsCleared() override {
        Nest([&] { next_.OnItemsCleared(); });
    }
    // A command handler, which the window runs outside any event.
    template <typename F>
    void Command(F&& command) {
        Nest(command);
    }

private:
    template <typename F>
    void Nest(F&& handler, int itemNumber = 0) {
        // Restoring on return means that once a nested handler ends, item again names the item of
        // the handler that made the control call.
        const int outerItem = item;
        item = itemNumber;
        ++depth;
        handler();
        --depth;
        item = outerItem;
    }
    zelvar::ZelvarEvents& next_;
};

// The control fires an event that raises a box from inside each call that item 1's handlers make:
// a dead transport, or the next event it has posted (which may be the item's own next event, with
// boxes of its own). The box must wait until no handler is running, wherever it was raised: a box
// opened in the middle of item 1's handler would run the next items in its event loop, and item
// 1's handler would then go on with item 2's data (its MICR line, its images).
TEST_F(CaptureLogicTest, BoxesRaisedFromInsideAControlCallWaitForTheHandlerToEnd) {
    enum class Fire { TransportDead, NextPostedEvent };
    constexpr int kItems = 4;
    auto settings = QuietSettings(kItems);
    settings.docsPerMinute = 90;
    settings.zeroImageEvery = 1;
    settings.corruptImageEvery = 3;
    h.Generic("ZelvarFlex", "SaveImages", "true");
    h.Generic("ZelvarFlex", "RootFilename", "run");
    h.Driver("ZelvarFlex", "CaptureMICR", "true");

    // Each run gets its own capture folder and MICR file, so saved files of one run never satisfy
    // the checks of another.
    int scenario = 0;
    // One run; `fireAt` names the operation at whose first call from item 1's handlers the
    // control fires (empty: never). Returns the operations item 1's handlers called.
    auto run = [&](const std::string& fireAt, Fire fire) {
        SCOPED_TRACE(fireAt + (fire == Fire::TransportDead ? " / TransportDead" : " / next event"));
        ++scenario;
        const fs::path folder = h.temp.Path() / ("captures" + std::to_string(scenario));
        const fs::path micr = h.temp.Path() / ("micr" + std::to_string(scenario) + ".txt");
        h.Generic("ZelvarFlex", "CaptureFolder", folder.string());
        h.Driver("ZelvarFlex", "CaptureMICRFilename", micr.string());
        view = RecordingView{};
        events.events.clear();
        Create(settings);
        // The nesting layer sits between the recorded events and the logic; it is a local of the
        // lambda, so events is pointed back at the logic before the lambda returns.
        NestingEvents nesting(*logic);
        events.SetNext(&nesting);
        std::vector<std::string> item1Calls;
        bool fired = false;
        // Calls made while item 1's handler is innermost are recorded; at the first call of the
        // named operation the control fires, either the dead transport directly or the next posted
        // event through RunOne, from inside that call.
        rec->onCall = [&](const std::string& operation) {
            if (nesting.item != 1) {
                return;
            }
            item1Calls.push_back(operation);
            if (fired || operation != fireAt) {
                return;
            }
            fired = true;
            if (fire == Fire::TransportDead) {
                events.OnTransportDead();
            } else {
                h.site.RunOne();
            }
        };
        std::vector<int> depthAtBox;
        // The nesting depth at each box's opening; 1 means no handler was running beneath the one
        // that raised it.
        view.onShow = [&] { depthAtBox.push_back(nesting.depth); };
        view.whileOpen = [&] {
            // 3 x 60000 / 90 / 2 = 1000 ms for each box.
            const std::int64_t until = h.site.Now() + 3 * 60000 / settings.docsPerMinute / 2;
            h.site.RunUntil([&] { return h.site.Now() >= until; });
        };
        // Commands go through Command too, so a box raised from one is counted at depth 1 like a
        // box from a top-level handler.
        nesting.Command([&] { logic->OnInitDialog(); });
        h.site.RunAll();
        nesting.Command([&] { logic->OnStartFeeding(); });
        h.site.RunAll();
        rec->onCall = nullptr;
        events.SetNext(logic.get());

        EXPECT_EQ(fired, !fireAt.empty());
        EXPECT_EQ(view.mostOpenBoxes, 1);
        for (std::size_t i = 0; i < depthAtBox.size(); ++i) {
            EXPECT_LE(depthAtBox[i], 1) << "box " << i << " (" << view.messages[i].text
                                        << ") opened in the middle of a handler";
        }
        std::vector<std::string> boxes;
        int deadBoxes = 0;
        for (const auto& m : view.messages) {
            if (m.text.rfind("The transport is dead", 0) == 0) {
                ++deadBoxes;
            } else {
                boxes.push_back(m.text);
            }
        }
        EXPECT_EQ(deadBoxes, fired && fire == Fire::TransportDead ? 1 : 0);
        EXPECT_EQ(logic->ItemNumber(), kItems);
        const runcheck::Faults faults{settings.zeroImageEvery, settings.corruptImageEvery};
        const runcheck::Files files{folder, "run", "TIF", micr, h.logging / "IQA.log", 0};
        const auto wrong = runcheck::Mismatches(*rec, faults, files, kItems, boxes);
        EXPECT_TRUE(wrong.empty()) << runcheck::Join(wrong);
        return item1Calls;
    };

    // The first run fires nothing and only collects item 1's operations; sorted and deduplicated,
    // each then gets a run with each kind of firing.
    std::vector<std::string> operations = run("", Fire::TransportDead);
    std::sort(operations.begin(), operations.end());
    operations.erase(std::unique(operations.begin(), operations.end()), operations.end());
    ASSERT_GE(operations.size(), 8u) << "item 1's handlers call the control";
    for (const auto& operation : operations) {
        for (Fire fire : {Fire::TransportDead, Fire::NextPostedEvent}) {
            run(operation, fire);
        }
    }
}

// The window closes from inside a box (Yes to the close question asked while an item's box is
// open): the boxes of the items that came meanwhile go with the window, none is shown after it.
TEST_F(CaptureLogicTest, BoxesStillWaitingWhenTheWindowClosesFromInsideABoxAreDropped) {
    auto settings = QuietSettings(8);
    settings.docsPerMinute = 90;
    settings.zeroImageEvery = 1;
    Create(settings);
    bool asked = false;
    // The first time a box is open, after 2000 ms of items, the close question is asked on top of
    // it and answered Yes.
    view.whileOpen = [&] {
        const std::int64_t until = h.site.Now() + 3 * 60000 / settings.docsPerMinute;
        h.site.RunUntil([&] { return h.site.Now() >= until; });
        if (!asked) {
            asked = true;
            view.answers = {BoxResult::Yes};
            logic->OnCloseRequest();
        }
    };
    Start();
    Feed();
    ASSERT_EQ(view.closes, 1);
    ASSERT_GE(logic->ItemNumber(), 3) << "later items' boxes were waiting at the close";
    // Two boxes were shown when the window closed, and none came after it.
    EXPECT_EQ(view.messagesAtClose, 2) << "the first item's box and the question";
    EXPECT_EQ(static_cast<int>(view.messages.size()), view.messagesAtClose)
        << "a box shown after the window closed";
}

// No to the close question asked on top of an item's box: the boxes that came meanwhile go on
// waiting for that box, and then open one at a time, each with no other box open.
TEST_F(CaptureLogicTest, NoToTheCloseQuestionOverABoxLeavesLaterBoxesWaitingForIt) {
    auto settings = QuietSettings(6);
    settings.docsPerMinute = 90;
    settings.zeroImageEvery = 1;
    Create(settings);
    bool asked = false;
    view.whileOpen = [&] {
        const std::int64_t until = h.site.Now() + 2 * 60000 / settings.docsPerMinute;
        h.site.RunUntil([&] { return h.site.Now() >= until; });
        if (!asked) {
            asked = true;
            view.answers = {BoxResult::No};
            logic->OnCloseRequest();
        }
    };
    Start();
    Feed();
    EXPECT_EQ(view.closes, 0);
    EXPECT_EQ(logic->ItemNumber(), 6);
    ASSERT_EQ(view.messages.size(), 7u) << "six items' boxes and the question";
    EXPECT_EQ(view.messages[1].buttons, capture::BoxButtons::YesNo);
    // openBefore counts the boxes already open when a box opened.
    EXPECT_EQ(view.messages[1].openBefore, 1) << "the question is asked at once";
    for (std::size_t i = 0; i < view.messages.size(); ++i) {
        if (i != 1) {
            EXPECT_EQ(view.messages[i].text, runcheck::kUpstreamBox);
            EXPECT_EQ(view.messages[i].openBefore, 0) << "box " << i << " opened over another";
        }
    }
}

// A corrupt image in slot 1 is reported once and replaced by a blank 500 x 1200 one-bit image;
// slot 0 is still decoded.
TEST_F(CaptureLogicTest, CorruptImageBecomesBlankAndIsReported) {
    auto settings = QuietSettings(1);
    settings.corruptImageEvery = 1;
    Create(settings);
    Start();
    Feed();
    EXPECT_EQ(view.CountMessages("Invalid Image from Scanner"), 1);
    const QImage& blank = logic->Images().Image(1);
    EXPECT_EQ(blank.width(), 500);
    EXPECT_EQ(blank.height(), 1200);
    EXPECT_EQ(blank.depth(), 1);
    EXPECT_FALSE(logic->Images().Image(0).isNull());
}

TEST(DecodeImageTest, TellsUnreadableFromUnrecognised) {
    EnsureGuiApplication();
    const QImage gray = simscanner::RenderFront(simscanner::CheckFace{});
    const simscanner::Bytes g4 = simscanner::EncodeG4Tiff(gray);
    const simscanner::Bytes jpeg = simscanner::EncodeJpeg(gray, 75);
    const simscanner::Bytes corrupt = simscanner::CorruptTiff();
    const std::string text = "MICR T021000021T 12345U";
    struct Case {
        const unsigned char* data;
        std::size_t size;
        capture::DecodeResult result;
    } cases[] = {
        {g4.data(), g4.size(), capture::DecodeResult::Decoded},
        {jpeg.data(), jpeg.size(), capture::DecodeResult::Decoded},
        {corrupt.data(), corrupt.size(), capture::DecodeResult::Unreadable},
        {reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         capture::DecodeResult::Unrecognised},
        {g4.data(), 0, capture::DecodeResult::Unrecognised},
    };
    for (const auto& c : cases) {
        // The image starts non-null, so the isNull check shows that DecodeImage empties it on
        // every result but Decoded.
        QImage image(10, 10, QImage::Format_RGB32);
        EXPECT_EQ(capture::DecodeImage(c.data, c.size, image), c.result);
        EXPECT_EQ(image.isNull(), c.result != capture::DecodeResult::Decoded);
    }
}

TEST(ScaleForTileTest, AveragesTheCoveredPixels) {
    // A bitonal image whose left half is black shrinks to black and white halves; a 2 x 2
    // checkerboard of grays shrinks to their mean.
    QImage mono(400, 200, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.fill(0);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            mono.setPixel(x, y, 1);
        }
    }
    const QImage small = capture::ScaleForTile(mono, 40, 20);
    ASSERT_EQ(small.size(), QSize(40, 20));
    EXPECT_EQ(small.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(qGray(small.pixel(5, 10)), 0);
    EXPECT_EQ(qGray(small.pixel(35, 10)), 255);

    QImage gray(4, 4, QImage::Format_Grayscale8);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            gray.scanLine(y)[x] = static_cast<uchar>((x + y) % 2 == 0 ? 100 : 200);
        }
    }
    const QImage half = capture::ScaleForTile(gray, 2, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(half.constScanLine(y)[x], 150);
        }
    }
    // A null image or a zero target size gives a null result.
    EXPECT_TRUE(capture::ScaleForTile(QImage(), 10, 10).isNull());
    EXPECT_TRUE(capture::ScaleForTile(gray, 0, 10).isNull());
    // Growing is left to the toolkit, still as gray.
    EXPECT_EQ(capture::ScaleForTile(gray, 8, 8).size(), QSize(8, 8));
}

namespace {

// The mean each tile pixel must get, pixel by pixel: over every sampled source pixel it
// covers, sampling every second row and column once the image shrinks by 4 or more.
QImage MeanOfCoveredPixels(const QImage& image, int width, int height) {
    const int sw = image.width();
    const int sh = image.height();
    // E.g. 1700 x 800 into 373 x 196: 1700 / 373 = 4 and 800 / 196 = 4, so every second row and
    // column; 97 x 61 into 30 x 20 gives 3, so every pixel.
    const int step = std::min(sw / width, sh / height) >= 4 ? 2 : 1;
    QImage out(width, height, QImage::Format_Grayscale8);
    int y0 = 0;
    for (int ty = 0; ty < height; ++ty) {
        // Each tile row covers source rows from y0 up to (ty + 1) x sh / height, exclusive; the
        // 64-bit product keeps large sizes from overflowing.
        const int yEnd = static_cast<int>(static_cast<long long>(ty + 1) * sh / height);
        std::vector<long long> sum(static_cast<std::size_t>(width), 0);
        std::vector<int> n(static_cast<std::size_t>(width), 0);
        int y = y0;
        for (; y < yEnd; y += step) {
            for (int x = 0; x < sw; x += step) {
                // Each sampled column goes to tile column x x width / sw; the sampled columns
                // restart at 0 on every row.
                const auto t = static_cast<std::size_t>(static_cast<long long>(x) * width / sw);
                sum[t] += qGray(image.pixel(x, y));
                ++n[t];
            }
        }
        // With step 2 the next row may lie past yEnd, and the next tile row starts there: 803 rows
        // into 193 make tile row 6 take rows 24, 26 and 28 and end at 29, and tile row 7 starts at
        // 30, not 29.
        y0 = y;
        for (int tx = 0; tx < width; ++tx) {
            const auto t = static_cast<std::size_t>(tx);
            // A tile pixel that no sample reached is white.
            out.scanLine(ty)[tx] = static_cast<uchar>(n[t] > 0 ? sum[t] / n[t] : 255);
        }
    }
    return out;
}

}  // namespace

TEST(ScaleForTileTest, EveryTilePixelIsTheMeanOfTheSampledPixelsItCovers) {
    // Odd sizes, so that target columns start and end inside bytes of a bitonal row and the
    // last byte is only partly used; shrinks below and above 4 (every pixel, or every second).
    struct Case {
        QImage::Format format;
        int sw, sh, width, height;
    };
    const Case cases[] = {
        {QImage::Format_Mono, 1700, 800, 373, 196},
        {QImage::Format_Mono, 1701, 803, 367, 193},
        {QImage::Format_Mono, 97, 61, 30, 20},
        {QImage::Format_Mono, 53, 17, 53, 17},
        {QImage::Format_Grayscale8, 1700, 800, 373, 196},
        {QImage::Format_Grayscale8, 1699, 801, 371, 195},
        {QImage::Format_Grayscale8, 97, 61, 30, 20},
    };
    // A fixed seed keeps the random image the same on every run.
    std::mt19937 random(5);
    for (const Case& c : cases) {
        QImage image(c.sw, c.sh, c.format);
        if (c.format == QImage::Format_Mono) {
            // A dark ink on light paper, as the scanner's bitonal images have.
            image.setColorTable({qRgb(250, 250, 250), qRgb(10, 10, 10)});
        }
        for (int y = 0; y < c.sh; ++y) {
            uchar* line = image.scanLine(y);
            for (qsizetype i = 0; i < image.bytesPerLine(); ++i) {
                line[i] = static_cast<uchar>(random());
            }
        }
        const QImage tile = capture::ScaleForTile(image, c.width, c.height);
        const QImage want = MeanOfCoveredPixels(image, c.width, c.height);
        ASSERT_EQ(tile.size(), want.size()) << c.sw << "x" << c.sh;
        for (int y = 0; y < c.height; ++y) {
            // Rows are compared over width bytes only: one byte per pixel in a gray image, and
            // scan lines may be padded past that.
            ASSERT_EQ(std::memcmp(tile.constScanLine(y), want.constScanLine(y),
                                  static_cast<std::size_t>(c.width)),
                      0)
                << c.sw << "x" << c.sh << " -> " << c.width << "x" << c.height << ", row " << y;
        }
    }
}

TEST(DecodeImageTest, DamagedBytesNeverCrashAndAlwaysAnswer) {
    EnsureGuiApplication();
    const QImage gray = simscanner::RenderRear(simscanner::CheckFace{});
    for (const simscanner::Bytes& good :
         {simscanner::EncodeG4Tiff(gray), simscanner::EncodeJpeg(gray, 60),
          simscanner::EncodeGrayTiff(gray, true, 60)}) {
        ASSERT_FALSE(good.empty());
        std::vector<simscanner::Bytes> damaged;
        // Truncations at 4, 9 and 64 bytes, at half and one byte short; then single bytes inverted
        // at four places. The check is only that result and null image agree, whatever the result
        // is.
        for (std::size_t cut :
             {std::size_t{4}, std::size_t{9}, std::size_t{64}, good.size() / 2, good.size() - 1}) {
            damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        }
        for (std::size_t at : {std::size_t{2}, std::size_t{5}, std::size_t{12}, good.size() / 3}) {
            simscanner::Bytes flipped = good;
            flipped[at] ^= 0xFF;
            damaged.push_back(std::move(flipped));
        }
        for (const auto& bytes : damaged) {
            QImage image;
            const auto result = capture::DecodeImage(bytes.data(), bytes.size(), image);
            EXPECT_EQ(image.isNull(), result != capture::DecodeResult::Decoded);
        }
    }
}

// After two items the transport dies: one box with no icon, both commands disabled, and a close
// request still closes once the harness has run.
TEST_F(CaptureLogicTest, TransportDeadDisablesBothCommandsAndSaysSo) {
    auto settings = QuietSettings(5);
    settings.transportDeadAfter = 2;
    Create(settings);
    Start();
    Feed();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text.rfind("The transport is dead \nZelvar could not", 0), 0u);
    EXPECT_EQ(view.messages[0].icon, capture::BoxIcon::None);
    EXPECT_EQ(view.messages[0].caption, "ZelvarFlex");
    EXPECT_FALSE(view.startEnabled);
    EXPECT_FALSE(view.stopEnabled);
    // The window can still be closed: the dead transport accepts the shutdown.
    logic->OnCloseRequest();
    h.site.RunAll();
    EXPECT_EQ(view.closes, 1);
}

TEST_F(CaptureLogicTest, StopFeedingEndsTheRunAfterTheItemInTheTrack) {
    Create(QuietSettings(50));
    Start();
    logic->OnStartFeeding();
    // Stopping after the third NewItem still finishes that item: the run ends at item 3, with
    // Start enabled again and no item in progress.
    RunUntilEvent("NewItem", 3);
    EXPECT_TRUE(view.stopEnabled);
    logic->OnStopFeeding();
    EXPECT_FALSE(view.stopEnabled);
    h.site.RunAll();
    EXPECT_EQ(logic->ItemNumber(), 3);
    EXPECT_TRUE(view.startEnabled);
    EXPECT_FALSE(logic->ItemInProgress());
    // Once stopped, a second stop is refused and leaves the command alone.
    view.stopEnabled = true;
    logic->OnStopFeeding();
    EXPECT_TRUE(view.stopEnabled);
}

TEST_F(CaptureLogicTest, RefusedStartFeedingLeavesImagesAndFlag) {
    Create(QuietSettings(2));
    Start();
    Feed();
    const qint64 before = logic->Images().Image(0).cacheKey();
    ASSERT_FALSE(logic->Images().Image(0).isNull());
    sim->MutableSettings().refuseStartFeeding = true;
    // A refused start keeps the previous run's images: the cache key of slot 0 is unchanged.
    Feed();
    EXPECT_EQ(logic->Images().Image(0).cacheKey(), before);
    EXPECT_EQ(logic->ItemNumber(), 2);

    // The flag: a ReadyToFeed that comes while an item is still in progress (the run has ended,
    // its items are not cleared yet). A refused StartFeeding leaves the flag and the images; an
    // accepted one clears the flag and empties the images.
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "started");
        view = RecordingView{};
        events.events.clear();
        Create(QuietSettings(2));
        Start();
        logic->OnStartFeeding();
        RunUntilEvent("ReadyToFeed(5)");
        ASSERT_TRUE(logic->ItemInProgress());
        const qint64 shown = logic->Images().Image(0).cacheKey();
        ASSERT_FALSE(logic->Images().Image(0).isNull());
        sim->MutableSettings().refuseStartFeeding = refused;
        rec->calls.clear();
        // Called by hand as if the control had gone from 3 to 5 while item 2 is still in progress;
        // each pass sees StartFeeding called once, and only an accepted start clears the flag and
        // empties the images.
        logic->OnReadyToFeed(3);
        ASSERT_EQ(rec->Calls("StartFeeding").size(), 1u);
        EXPECT_EQ(logic->ItemInProgress(), refused);
        EXPECT_EQ(logic->Images().Image(0).isNull(), !refused);
        if (refused) {
            EXPECT_EQ(logic->Images().Image(0).cacheKey(), shown);
        }
    }
}

TEST_F(CaptureLogicTest, LogAndLiveChannelGetTheStateTransitions) {
    Create(QuietSettings(1));
    Start();
    Feed();
    // Every line of the log ends with a CR, and the 4 -> 5 transition of the single run is logged
    // exactly once.
    const auto lines = SimHarness::Lines(h.logging / "Zelvar.log");
    int transitions = 0;
    for (const auto& line : lines) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r');
        if (line.find(" 1 !!!!ZelvarFlex 4 -> 5 State Transition") != std::string::npos) {
            ++transitions;
        }
    }
    EXPECT_EQ(transitions, 1);
}

}  // namespace
