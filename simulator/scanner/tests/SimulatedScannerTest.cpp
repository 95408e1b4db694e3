// The simulated scanner on its own: states and events, feeding, images, options, logs.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <set>

#include "SimHarness.h"

namespace fs = std::filesystem;
using simscanner::SimulatedScanner;

namespace {

class SimulatedScannerTest : public ::testing::Test {
protected:
    // Make builds a scanner on the harness's site, reporting to the recording events, with a
    // configuration made from the settings. QuietSettings(n) is used below to set the number of
    // items in the hopper.
    std::unique_ptr<SimulatedScanner> Make(
        const simscanner::SimulatorSettings& s = QuietSettings()) {
        return std::make_unique<SimulatedScanner>(h.site, events, h.Config(s));
    }
    // Start-up and options applied: the scanner waits for StartFeeding.
    void MakeReady(SimulatedScanner& scanner) {
        ASSERT_TRUE(scanner.Startup());
        h.site.RunAll();
        ASSERT_TRUE(scanner.ApplyOptions());
        h.site.RunAll();
    }
    // The events are moved out and the vector is cleared, because a moved-from vector is only
    // valid, not surely empty. Each call returns only the events since the previous one.
    std::vector<std::string> Take() {
        auto out = std::move(events.events);
        events.events.clear();
        return out;
    }
    SimHarness h;
    RecordingEvents events;
};

// States go 0→1→2→3→4→5→4→2→7→0, and each StateChanged carries the new state and then the old one.
// ReadyToFeed and OptionsChangeable carry the state they were reached from: 3 and then 5, 1 and
// then 4. With 2 items in the hopper, each item gives NewItem, SetItemOutput(n) and
// ItemInPocket(n).
TEST_F(SimulatedScannerTest, ATransportCycleFiresEventsInOrder) {
    using V = std::vector<std::string>;
    auto scanner = Make(QuietSettings(2));
    // Each step: what the call fires at once, then what follows from the event loop.
    ASSERT_TRUE(scanner->Startup());
    EXPECT_EQ(Take(), V{"StateChanged(1,0)"});
    h.site.RunAll();
    EXPECT_EQ(Take(), (V{"StateChanged(2,1)", "OptionsChangeable(1)"}));
    ASSERT_TRUE(scanner->ApplyOptions());
    EXPECT_EQ(Take(), (V{"StateChanged(3,2)", "OptionsApplying"}));
    h.site.RunAll();
    EXPECT_EQ(Take(), (V{"StateChanged(4,3)", "ReadyToFeed(3)"}));
    ASSERT_TRUE(scanner->StartFeeding(0, 0));
    EXPECT_EQ(Take(), V{"StateChanged(5,4)"});
    h.site.RunAll();
    EXPECT_EQ(Take(), (V{"FeedingStarted", "NewItem", "SetItemOutput(1)", "ItemInPocket(1)",
                         "NewItem", "SetItemOutput(2)", "ItemInPocket(2)", "FeedingStopped",
                         "StateChanged(4,5)", "ReadyToFeed(5)", "ItemsCleared"}));
    ASSERT_TRUE(scanner->ReturnToOptions());
    EXPECT_EQ(Take(), V{"StateChanged(2,4)"});
    h.site.RunAll();
    EXPECT_EQ(Take(), V{"OptionsChangeable(4)"});
    ASSERT_TRUE(scanner->Shutdown());
    EXPECT_EQ(Take(), V{"StateChanged(7,2)"});
    h.site.RunAll();
    EXPECT_EQ(Take(), (V{"StateChanged(0,7)", "ShutDownComplete"}));
}

// Each operation is accepted only in its own states. Nothing but Startup works before start-up,
// and start-up cannot be repeated or shut down while it is running. Feeding needs options applied.
// While feeding, only StopFeeding is accepted, and only once. A run that is stopping can still be
// shut down, and the scanner then ends in kShutDown.
TEST_F(SimulatedScannerTest, OperationsOutOfTurnAreRefused) {
    auto scanner = Make();
    EXPECT_FALSE(scanner->ApplyOptions());
    EXPECT_FALSE(scanner->StartFeeding(0, 0));
    EXPECT_FALSE(scanner->Shutdown());
    EXPECT_FALSE(scanner->ReturnToOptions());
    ASSERT_TRUE(scanner->Startup());
    EXPECT_FALSE(scanner->Startup());
    EXPECT_FALSE(scanner->Shutdown()) << "still starting up";
    h.site.RunAll();
    EXPECT_FALSE(scanner->StartFeeding(0, 0)) << "options not applied";
    EXPECT_FALSE(scanner->StopFeeding());
    scanner->ApplyOptions();
    h.site.RunAll();
    ASSERT_TRUE(scanner->StartFeeding(0, 0));
    EXPECT_FALSE(scanner->Shutdown()) << "feeding";
    EXPECT_FALSE(scanner->ReturnToOptions()) << "feeding";
    EXPECT_TRUE(scanner->StopFeeding());
    EXPECT_FALSE(scanner->StopFeeding()) << "already stopping";
    EXPECT_TRUE(scanner->Shutdown()) << "a stopping run may be shut down";
    h.site.RunAll();
    EXPECT_EQ(scanner->GetState(), simscanner::kShutDown);
}

// Each case sets one fault. A failed start-up leaves every later operation refused.
// refuseStartFeeding fails only StartFeeding, and shutdown from options still works.
// refuseShutdown fails only Shutdown. The calls whose results are not checked move the scanner as
// far as its state allows.
TEST_F(SimulatedScannerTest, FaultsMakeTheirOperationsFail) {
    struct Case {
        const char* name;
        void (*set)(simscanner::SimulatorSettings&);
        bool startup, startFeeding, shutdown;
    } cases[] = {
        {"start-up", [](auto& s) { s.failStartup = true; }, false, false, false},
        {"start feeding", [](auto& s) { s.refuseStartFeeding = true; }, true, false, true},
        {"shutdown", [](auto& s) { s.refuseShutdown = true; }, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = QuietSettings(1);
        c.set(settings);
        auto scanner = Make(settings);
        EXPECT_EQ(scanner->Startup(), c.startup);
        h.site.RunAll();
        scanner->ApplyOptions();
        h.site.RunAll();
        EXPECT_EQ(scanner->StartFeeding(0, 0), c.startFeeding);
        h.site.RunAll();
        scanner->ReturnToOptions();
        h.site.RunAll();
        EXPECT_EQ(scanner->Shutdown(), c.shutdown);
        h.site.RunAll();
    }
}

// A run feeds count items but no more than the hopper holds, and a count of 0 means the whole
// hopper: {10,3}→3, {10,0}→10, {4,20}→4, {0,0}→0. FeedingStopped comes once per run, and
// ItemsCleared comes only when an item was fed.
TEST_F(SimulatedScannerTest, FeedCountAndHopperLimitTheRun) {
    struct Case {
        int hopper, count, fed;
    } cases[] = {{10, 3, 3}, {10, 0, 10}, {4, 20, 4}, {0, 0, 0}};
    for (const auto& c : cases) {
        auto scanner = Make(QuietSettings(c.hopper));
        MakeReady(*scanner);
        Take();
        ASSERT_TRUE(scanner->StartFeeding(0, c.count));
        h.site.RunAll();
        const auto got = Take();
        EXPECT_EQ(std::count(got.begin(), got.end(), "NewItem"), c.fed);
        EXPECT_EQ(std::count(got.begin(), got.end(), "FeedingStopped"), 1);
        EXPECT_EQ(std::count(got.begin(), got.end(), "ItemsCleared"), c.fed > 0 ? 1 : 0);
    }
}

// An application that asks to return to options as soon as feeding has stopped (it has no item
// in progress); every other event is only recorded.
class ReturnAtFeedingStopped final : public zelvar::ZelvarEvents {
public:
    // control must be set before feeding starts, because OnFeedingStopped calls through it.
    zelvar::ZelvarControl* control = nullptr;
    // Each ReturnToOptions result is recorded, so the test can check that the call was made
    // exactly once and was accepted.
    std::vector<bool> answers;
    void OnFeedingStopped(int, int, int) override { answers.push_back(control->ReturnToOptions()); }
    void OnStateChanged(int, int) override {}
    void OnTransportDead() override {}
    void OnOptionsChangeable(int) override {}
    void OnOptionsApplying() override {}
    void OnReadyToFeed(int) override {}
    void OnFeedingStarted() override {}
    void OnShutDownComplete() override {}
    void OnNewItem() override {}
    void OnSetItemOutput(int) override {}
    void OnItemInPocket(int) override {}
    void OnItemsCleared() override {}
};

// However a run ends (nothing in the hopper, the hopper emptied, the count reached, a stop), a
// return to options asked for at FeedingStopped is taken and done on reaching state 4.
TEST_F(SimulatedScannerTest, ReturnToOptionsAskedAtFeedingStoppedIsDoneOnReachingReady) {
    using V = std::vector<std::string>;
    // The return is asked for while the run is still ending, and it is accepted. StateChanged(2,4)
    // follows StateChanged(4,5) directly, ahead of ReadyToFeed(5), so the return happens on
    // reaching state 4. The empty-hopper case has no ItemsCleared because no item was fed.
    struct Case {
        const char* name;
        int hopper, count, stopAfter;
        V after;  // events from FeedingStopped on
    } cases[] = {
        {"empty hopper",
         0,
         0,
         0,
         {"FeedingStopped", "StateChanged(4,5)", "StateChanged(2,4)", "ReadyToFeed(5)",
          "OptionsChangeable(4)"}},
        {"hopper emptied",
         2,
         0,
         0,
         {"FeedingStopped", "StateChanged(4,5)", "StateChanged(2,4)", "ReadyToFeed(5)",
          "OptionsChangeable(4)", "ItemsCleared"}},
        {"count reached",
         5,
         1,
         0,
         {"FeedingStopped", "StateChanged(4,5)", "StateChanged(2,4)", "ReadyToFeed(5)",
          "OptionsChangeable(4)", "ItemsCleared"}},
        {"stopped",
         5,
         0,
         1,
         {"FeedingStopped", "StateChanged(4,5)", "StateChanged(2,4)", "ReadyToFeed(5)",
          "OptionsChangeable(4)", "ItemsCleared"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReturnAtFeedingStopped application;
        // The recorder passes each event on to the application. It is reset to nullptr at the end
        // of the case so that no later event reaches an application that no longer exists.
        events.SetNext(&application);
        auto scanner = Make(QuietSettings(c.hopper));
        application.control = scanner.get();
        MakeReady(*scanner);
        Take();
        ASSERT_TRUE(scanner->StartFeeding(0, c.count));
        if (c.stopAfter > 0) {
            // With stopAfter 1, the run continues only until the first NewItem, and the stop is
            // asked for while the 5-item hopper still has items.
            ASSERT_TRUE(h.site.RunUntil([&] {
                return std::count(events.events.begin(), events.events.end(), "NewItem") ==
                       c.stopAfter;
            }));
            ASSERT_TRUE(scanner->StopFeeding());
        }
        h.site.RunAll();
        EXPECT_EQ(application.answers, std::vector<bool>{true});
        const auto got = Take();
        const auto stopped = std::find(got.begin(), got.end(), "FeedingStopped");
        EXPECT_EQ(V(stopped, got.end()), c.after);
        EXPECT_EQ(scanner->GetState(), simscanner::kOptionsChangeable);
        events.SetNext(nullptr);
    }
}

// QImageReader detects the format from the bytes themselves, returning names such as "tiff" and
// "jpeg". The format is taken before read() decodes the image into *image.
std::string DetectedFormat(const std::uint8_t* data, int size, QImage* image) {
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(data), size);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const std::string format = reader.format().toStdString();
    *image = reader.read();
    return format;
}

// Image 0 of each side is always a 1-bit TIFF. Image 1 is grayscale, in the format the
// Imaging.Grayscale options choose; a TIFF with JPEG compression is still detected as "tiff". Both
// images are 1700 x 800.
TEST_F(SimulatedScannerTest, ImagesComeInTheFormatsTheDriverOptionsChoose) {
    struct Case {
        const char* format;
        const char* compression;
        const char* grayFormat;
    } cases[] = {{"JPEG", "JPEG", "jpeg"}, {"TIFF", "JPEG", "tiff"}, {"TIFF", "NONE", "tiff"}};
    std::size_t tiffJpegSize = 0;
    std::size_t tiffRawSize = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + "/" + c.compression);
        h.Driver("Imaging.Grayscale", "ImageFormat", c.format);
        h.Driver("Imaging.Grayscale", "TIFFCompression", c.compression);
        auto scanner = Make(QuietSettings(1));
        MakeReady(*scanner);
        scanner->StartFeeding(0, 0);
        ASSERT_TRUE(h.site.RunUntil(
            [&] { return !events.events.empty() && events.events.back() == "NewItem"; }));
        for (int side = 0; side < 2; ++side) {
            QImage image;
            const auto* bitonal =
                reinterpret_cast<const std::uint8_t*>(scanner->GetImageAddress(side, 0));
            ASSERT_NE(bitonal, nullptr);
            EXPECT_EQ(DetectedFormat(bitonal, scanner->GetImageSize(side, 0), &image), "tiff");
            EXPECT_EQ(image.depth(), 1);
            EXPECT_EQ(image.size(), QSize(1700, 800));
            const auto* gray =
                reinterpret_cast<const std::uint8_t*>(scanner->GetImageAddress(side, 1));
            ASSERT_NE(gray, nullptr);
            EXPECT_EQ(DetectedFormat(gray, scanner->GetImageSize(side, 1), &image), c.grayFormat);
            EXPECT_TRUE(image.isGrayscale());
            EXPECT_EQ(image.size(), QSize(1700, 800));
        }
        // A third image, side 2 or side -1 gives address 0 and size 0.
        EXPECT_EQ(scanner->GetImageAddress(0, 2), 0u) << "third image not asked for";
        EXPECT_EQ(scanner->GetImageAddress(2, 0), 0u);
        EXPECT_EQ(scanner->GetImageSize(-1, 1), 0);
        if (std::string(c.format) == "TIFF") {
            (std::string(c.compression) == "JPEG" ? tiffJpegSize : tiffRawSize) =
                static_cast<std::size_t>(scanner->GetImageSize(0, 1));
        }
        h.site.RunAll();
    }
    // Uncompressed 8-bit gray at 1700 x 800 needs more than 1,360,000 bytes. The JPEG-compressed
    // TIFF must be less than a quarter of the raw size.
    EXPECT_GT(tiffRawSize, 1700u * 800u);
    EXPECT_LT(tiffJpegSize * 4, tiffRawSize);
}

// RunAll returns how many steps it ran. Rendering takes several steps, while reaching ready with
// images already made takes exactly 1.
TEST_F(SimulatedScannerTest, ImagesAreMadeWhileStartingUpAndAnewForOtherImageOptions) {
    auto scanner = Make(QuietSettings(1));
    ASSERT_TRUE(scanner->Startup());
    EXPECT_GT(h.site.RunAll(), 1) << "the images are rendered while starting up";
    Take();
    // Options as they were at start-up: ready at the first step.
    ASSERT_TRUE(scanner->ApplyOptions());
    EXPECT_EQ(h.site.RunAll(), 1);
    EXPECT_EQ(Take().back(), "ReadyToFeed(3)");
    auto backToOptions = [&] {
        ASSERT_TRUE(scanner->ReturnToOptions());
        h.site.RunAll();
        Take();
    };
    // Other image options: their images are rendered first, and they are what is delivered.
    backToOptions();
    // Without the rear second image, new images must be rendered (more than 1 step). The item then
    // has front image 1 but no rear image 1.
    h.Generic("OptionalDevices", "NeedRearImage2", "false");
    ASSERT_TRUE(scanner->ApplyOptions());
    EXPECT_GT(h.site.RunAll(), 1);
    EXPECT_EQ(Take().back(), "ReadyToFeed(3)");
    ASSERT_TRUE(scanner->StartFeeding(0, 1));
    ASSERT_TRUE(h.site.RunUntil(
        [&] { return !events.events.empty() && events.events.back() == "NewItem"; }));
    EXPECT_NE(scanner->GetImageAddress(0, 1), 0u);
    EXPECT_EQ(scanner->GetImageAddress(1, 1), 0u);
    h.site.RunAll();
    Take();
    // And back: the images made at start-up are kept.
    backToOptions();
    // Going back to the start-up options takes 1 step again, because the images made at start-up
    // were kept.
    h.Generic("OptionalDevices", "NeedRearImage2", "true");
    ASSERT_TRUE(scanner->ApplyOptions());
    EXPECT_EQ(h.site.RunAll(), 1);
    EXPECT_EQ(Take().back(), "ReadyToFeed(3)");
}

// IqaTestName gives distinct, non-empty names for tests 1..14 and "" for 0 and 15.
TEST_F(SimulatedScannerTest, IqaResultsAreAnsweredAndLogged) {
    for (int t = 1; t <= 14; ++t) {
        EXPECT_STRNE(SimulatedScanner::IqaTestName(t), "");
    }
    std::set<std::string> names;
    for (int t = 1; t <= 14; ++t) {
        names.insert(SimulatedScanner::IqaTestName(t));
    }
    EXPECT_EQ(names.size(), 14u);
    EXPECT_STREQ(SimulatedScanner::IqaTestName(0), "");
    EXPECT_STREQ(SimulatedScanner::IqaTestName(15), "");

    auto settings = QuietSettings(1);
    // With a defect rate of 100%, item 1 has a defect, and at least one of the 14 tests x 2 sides
    // x 2 kinds reports it.
    settings.iqaDefectPercent = 100;
    auto scanner = Make(settings);
    MakeReady(*scanner);
    scanner->StartFeeding(0, 0);
    ASSERT_TRUE(h.site.RunUntil(
        [&] { return !events.events.empty() && events.events.back() == "SetItemOutput(1)"; }));
    EXPECT_TRUE(scanner->GetIqaDefect());
    int defects = 0;
    for (int test = 1; test <= 14; ++test) {
        for (int side = 0; side < 2; ++side) {
            for (int kind = 0; kind < 2; ++kind) {
                defects += scanner->GetIqaTestResult(side, kind, test, 1);
                EXPECT_EQ(scanner->GetIqaTestName(side, kind, test, 1),
                          SimulatedScanner::IqaTestName(test));
            }
        }
    }
    EXPECT_GE(defects, 1);
    // Test 15 and item 2 are out of range, and both give 0.
    EXPECT_EQ(scanner->GetIqaTestResult(0, 0, 15, 1), 0);
    EXPECT_EQ(scanner->GetIqaTestResult(0, 0, 1, 2), 0);
    h.site.RunAll();
    // Each defect found adds one IQA.log line containing source 3 and "Item 1", so the count of
    // those lines equals the sum of the results.
    const auto lines = SimHarness::Lines(h.logging / "IQA.log");
    int testEntries = 0;
    for (const auto& line : lines) {
        testEntries += line.find(" 3 Item 1 ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(testEntries, defects);
}

TEST_F(SimulatedScannerTest, LogEntriesAreTimestampSourceTextAndCrLf) {
    auto scanner = Make();
    scanner->Startup();
    scanner->WriteLog("hello\nworld");
    scanner->WriteErrorLog("disk full");
    const auto lines = SimHarness::Lines(h.logging / "Zelvar.log");
    ASSERT_GE(lines.size(), 4u);
    // "HH:MM:SS.mmm S text" and the CR of the CR LF.
    auto wellFormed = [](const std::string& line) {
        const std::string shape = "dd:dd:dd.ddd s ";
        if (line.size() < shape.size() + 1 || line.back() != '\r') {
            return false;
        }
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const char c = line[i];
            const bool ok = shape[i] == 'd'   ? (c >= '0' && c <= '9')
                            : shape[i] == 's' ? (c >= '1' && c <= '3')
                                              : c == shape[i];
            if (!ok) {
                return false;
            }
        }
        return true;
    };
    for (const auto& line : lines) {
        EXPECT_TRUE(wellFormed(line)) << line;
    }
    // The newline inside "hello\nworld" is logged as a space, so the entry stays on one line.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.find(" 1 hello world\r") != std::string::npos;
                           }),
              lines.end());
    // The error log adds "ERROR: " and uses source 1, and it is the last line written.
    EXPECT_NE(lines.back().find(" 1 ERROR: disk full"), std::string::npos);
}

// Sections and keys match regardless of case: "zelvarflex"/"feedcount" finds what was set under
// "ZelvarFlex"/"FeedCount". A missing key reads as "", and a value containing a line break is
// refused.
TEST_F(SimulatedScannerTest, OptionsAreReadAndWrittenCaseInsensitively) {
    auto scanner = Make();
    EXPECT_EQ(scanner->GetScannerInfo("general", "MAKE"), "Kevrin");
    EXPECT_EQ(scanner->GetGenericOption("OptionalDevices", "NeedOCR"), "true");
    EXPECT_TRUE(scanner->SetDriverOption("ZelvarFlex", "FeedCount", "12"));
    EXPECT_EQ(scanner->GetDriverOption("zelvarflex", "feedcount"), "12");
    EXPECT_EQ(scanner->GetDriverOption("Imaging.GrayScale", "TIFFJPEGQuality"), "0");
    EXPECT_EQ(scanner->GetGenericOption("NoSuch", "Key"), "");
    EXPECT_FALSE(scanner->SetGenericOption("ZelvarFlex", "Root", "a\nb")) << "no line breaks";
}

// Each round builds a new scanner that feeds 3 items. The sequence number reads 3 and then 6, so
// it continues past the scanner object.
TEST_F(SimulatedScannerTest, SequenceNumbersGoOnAcrossStarts) {
    for (int round = 0; round < 2; ++round) {
        auto scanner = Make(QuietSettings(3));
        MakeReady(*scanner);
        scanner->StartFeeding(0, 0);
        h.site.RunAll();
        EXPECT_EQ(scanner->GetSequenceNumber(), 3 * (round + 1));
    }
}

// The installation folder is used only when both GenericOptions.ini and K300Options.ini are there.
// Otherwise the files come from Tessaro under CHECKSUITE_APPDATA, copied in from the shipped
// defaults without overwriting what already exists.
TEST(OptionFilesTest, InstallFolderFirstThenSeededDataFolder) {
    TempFolder temp;
    ::setenv("CHECKSUITE_APPDATA", (temp.Path() / "data").c_str(), 1);
    const fs::path install = temp.Path() / "install";
    ::setenv(simscanner::kInstallFolderEnvVar, install.c_str(), 1);

    // Nothing installed: the data folder gets the shipped defaults.
    auto files = simscanner::LocateOptionFiles();
    EXPECT_EQ(files.generic, temp.Path() / "data" / "Tessaro" / "GenericOptions.ini");
    ASSERT_TRUE(fs::exists(files.driver));
    // Seeding again keeps what is there.
    platform::WriteProfileString(files.driver, "ZelvarFlex", "FeedCount", "99");
    simscanner::LocateOptionFiles();
    EXPECT_EQ(platform::GetProfileString(files.driver, "ZelvarFlex", "FeedCount", ""), "99");

    // Only one of the two installed: still the data folder.
    fs::create_directories(install);
    fs::copy_file(simscanner::DefaultsFolder() / "GenericOptions.ini",
                  install / "GenericOptions.ini");
    EXPECT_EQ(simscanner::LocateOptionFiles().generic.parent_path(),
              temp.Path() / "data" / "Tessaro");
    // Both installed: the installation folder.
    fs::copy_file(simscanner::DefaultsFolder() / "K300Options.ini", install / "K300Options.ini");
    files = simscanner::LocateOptionFiles();
    EXPECT_EQ(files.generic, install / "GenericOptions.ini");
    EXPECT_EQ(files.driver, install / "K300Options.ini");
    ::unsetenv(simscanner::kInstallFolderEnvVar);
}

// "<absent>" is a default that no shipped value uses, so an empty value still counts as present.
// The driver keys spell both "Imaging.Grayscale" and "Imaging.GrayScale", which works because
// lookups ignore case.
TEST(ShippedOptionsTest, HoldTheKeysTheApplicationReads) {
    const fs::path folder = simscanner::DefaultsFolder();
    const fs::path generic = folder / "GenericOptions.ini";
    const fs::path driver = folder / "K300Options.ini";
    const std::pair<const char*, const char*> genericKeys[] = {
        {"OptionalDevices", "NeedImaging"},    {"OptionalDevices", "NeedFrontImage1"},
        {"OptionalDevices", "NeedRearImage2"}, {"OptionalDevices", "NeedOcr"},
        {"OptionalDevices", "NeedIQA"},        {"OptionalDevices", "NeedRearEndorser"},
        {"ZelvarFlex", "SaveImages"},          {"ZelvarFlex", "Extension"},
        {"FrontStamp", "StaticPosition"},      {"FrontImage1", "StorageFile"},
        {"ExceptionHandling", "Enabled"}};
    for (const auto& [section, key] : genericKeys) {
        EXPECT_NE(platform::GetProfileString(generic, section, key, "<absent>"), "<absent>")
            << section << "/" << key;
    }
    const std::pair<const char*, const char*> driverKeys[] = {
        {"General", "Make"},
        {"General", "Model"},
        {"General", "PocketCount"},
        {"General", "OcrReaderCount"},
        {"General", "ImagesAvailableDuringOutputEvent"},
        {"ZelvarFlex", "FeedSource"},
        {"ZelvarFlex", "FeedMode"},
        {"ZelvarFlex", "FeedCount"},
        {"ZelvarFlex", "AlternatePocket"},
        {"ZelvarFlex", "FixedLine1"},
        {"ZelvarFlex", "VEndorseLine"},
        {"Imaging.Bitonal", "ImageFormat"},
        {"Imaging.Grayscale", "TIFFCompression"},
        {"Imaging.GrayScale", "TIFFJPEGQuality"},
        {"Simulator", "DocsPerMinute"}};
    for (const auto& [section, key] : driverKeys) {
        EXPECT_NE(platform::GetProfileString(driver, section, key, "<absent>"), "<absent>")
            << section << "/" << key;
    }
}

}  // namespace
