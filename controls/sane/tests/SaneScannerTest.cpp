// The SANE control on SANE's own test backend, enabled alone through a private configuration
// folder. An application of the test's own drives the control as the capture window does and
// keeps every item's images and image quality results.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SaneScanner.h"
#include "SaneTestSupport.h"
#include "platform/ProfileFile.h"
#include "platform/SystemError.h"
#include "testsupport/FileBytes.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;
using sanectl::Bytes;
using sanectl::SaneScanner;

namespace {

// One item as read at SetItemOutput. Side 0 is the front and 1 the rear; kind 0 is the bitonal
// TIFF and 1 the grayscale JPEG, as the tests decode them. An image the control did not give stays
// an empty buffer.
struct Captured {
    int number = 0;
    std::array<std::array<Bytes, 2>, 2> images;  // [side][kind]
    std::vector<int> defects;                    // test numbers flagged on the front
    std::string micr;
};

// Drives the control as the capture window does, and records.
class App final : public zelvar::ZelvarEvents {
public:
    // Must be set before Startup, because the handlers call back into the control.
    SaneScanner* control = nullptr;
    std::vector<std::string> events;
    std::vector<Captured> items;
    // Passed to StartFeeding. With 0 the run goes on until the feeder is empty (ten items in the
    // first test); with 3 it ends after three items.
    int count = 0;
    int itemNumber = 0;
    // Set by NewItem and cleared by StartFeeding and ItemsCleared. It decides whether
    // FeedingStopped returns to options itself or leaves that to ItemsCleared.
    bool inProgress = false;
    bool dead = false;
    // Stays -1 until the first ReadyToFeed, so the fault test can tell that no ReadyToFeed(6)
    // came.
    int lastReady = -1;

    void OnStateChanged(int n, int p) override {
        events.push_back("StateChanged(" + std::to_string(n) + "," + std::to_string(p) + ")");
    }
    void OnTransportDead() override {
        events.push_back("TransportDead");
        dead = true;
    }
    void OnOptionsChangeable(int) override { events.push_back("OptionsChangeable"); }
    void OnOptionsApplying() override { events.push_back("OptionsApplying"); }
    // The previous state chooses the action. From 6, the fault end in SwitchCase, the app goes
    // back to options. From 3 it starts feeding with the count. Any other previous state is only
    // recorded.
    void OnReadyToFeed(int previous) override {
        events.push_back("ReadyToFeed(" + std::to_string(previous) + ")");
        lastReady = previous;
        if (previous == 6) {
            control->ReturnToOptions();
        } else if (previous == 3) {
            control->StartFeeding(0, count);
            inProgress = false;
        }
    }
    void OnFeedingStarted() override { events.push_back("FeedingStarted"); }
    void OnShutDownComplete() override { events.push_back("ShutDownComplete"); }
    // Once an item has begun, the return to options is left to OnItemsCleared. Otherwise the app
    // returns here, so Run can see the second OptionsChangeable.
    void OnFeedingStopped(int, int, int) override {
        events.push_back("FeedingStopped");
        if (!inProgress) {
            control->ReturnToOptions();
        }
    }
    // Items are numbered from 1 and the number is handed to the control. The test then expects the
    // following SetItemOutput to carry the same number.
    void OnNewItem() override {
        events.push_back("NewItem");
        ++itemNumber;
        inProgress = true;
        control->SetItemNumber(itemNumber);
    }
    void OnSetItemOutput(int n) override {
        events.push_back("SetItemOutput(" + std::to_string(n) + ")");
        Captured c;
        c.number = n;
        c.micr = control->GetMicrLine(1);
        for (int side = 0; side < 2; ++side) {
            for (int kind = 0; kind < 2; ++kind) {
                // The address is a raw pointer into the control's image, and its bytes are copied
                // into the item. A zero address or a size of 0 or less leaves that image empty.
                const auto address = control->GetImageAddress(side, kind);
                const int size = control->GetImageSize(side, kind);
                if (address != 0 && size > 0) {
                    const auto* p = reinterpret_cast<const std::uint8_t*>(address);
                    c.images[static_cast<std::size_t>(side)][static_cast<std::size_t>(kind)].assign(
                        p, p + size);
                }
            }
        }
        // Tests 1 to 14 are asked on side 0 only, for both kinds. A test flagged on both images is
        // pushed twice, so defects can hold repeats.
        for (int test = 1; test <= 14; ++test) {
            for (int kind = 0; kind < 2; ++kind) {
                if (control->GetIqaTestResult(0, kind, test, 1) == 1) {
                    c.defects.push_back(test);
                }
            }
        }
        items.push_back(std::move(c));
    }
    void OnItemInPocket(int n) override {
        events.push_back("ItemInPocket(" + std::to_string(n) + ")");
        // An item in the pocket is expected to report status 2. Any other status adds BadStatus,
        // which the first test requires to be absent.
        if (control->GetItemStatus() != 2) {
            events.push_back("BadStatus");
        }
    }
    void OnItemsCleared() override {
        events.push_back("ItemsCleared");
        inProgress = false;
        control->ReturnToOptions();
    }
    bool Has(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};

// A device that turns a fault switch of the test backend on when the Nth page starts, and can
// be gone when opened again (unplugged), where the test backend has no switch for it.
class SwitchingDevice final : public sanectl::SaneDevice {
public:
    int switchAtPage = 0;
    std::string option;
    std::string value;
    bool goneAfterSwitch = false;

    // Every Start is counted. On the switchAtPage-th one, each option whose name matches gets the
    // value, and the reason for a refusal is dropped. switched_ is set even when no option
    // matched, so Open can still refuse afterwards.
    SANE_Status Start() override {
        if (switchAtPage > 0 && ++starts_ == switchAtPage) {
            for (const auto& o : Options()) {
                if (o.name == option) {
                    std::string why;
                    SetValue(o, value, why);
                }
            }
            switched_ = true;
        }
        return SaneDevice::Start();
    }
    // After the switch, goneAfterSwitch makes every reopen fail with SANE_STATUS_INVAL, the way a
    // scanner that has vanished would.
    SANE_Status Open(const std::string& name) override {
        if (switched_ && goneAfterSwitch) {
            return SANE_STATUS_INVAL;
        }
        return SaneDevice::Open(name);
    }

private:
    int starts_ = 0;
    bool switched_ = false;
};

// Written as the backend's test.conf. Its br_x of 80 mm is the page width the link test falls back
// to. SetUp then overrides the page size and the picture through the driver option file.
constexpr const char* kTestConf =
    "number_of_devices 1\nmode Gray\ndepth 8\nhand-scanner false\nthree-pass false\n"
    "three-pass-order RGB\nresolution_min 1.0\nresolution_max 1200.0\nresolution_quant 1.0\n"
    "resolution 50.0\ntest-picture \"Solid black\"\ninvert-endianess false\nread-limit false\n"
    "read-limit-size 1\nread-delay false\nread-delay-duration 1000\nread-status-code \"Default\"\n"
    "fuzzy-parameters false\nppl-loss 0\nnon-blocking false\nselect-fd false\n"
    "enable-test-options false\ngeometry_min 0.0\ngeometry_max 200.0\ngeometry_quant 1.0\n"
    "tl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n";

class SaneScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Done first, before any file or variable that the control could share with another run is
        // set up.
        UsePrivateIpcNamespace();
        const fs::path config = temp.Path() / "sane.d";
        fs::create_directories(config);
        // Only the test backend is listed, so no other SANE backend is loaded. SANE_CONFIG_DIR
        // below points SANE at this folder.
        std::ofstream(config / "dll.conf") << "test\n";
        // The backend's own defaults (it reads its initial values from here), one device.
        std::ofstream(config / "test.conf") << kTestConf;
        ::setenv("SANE_CONFIG_DIR", config.c_str(), 1);
        ::setenv("CHECKSUITE_APPDATA", temp.Path().c_str(), 1);
        ::setenv("ZELVARSIM_INSTALL_DIR", (temp.Path() / "not-installed").c_str(), 1);
        // The option files are copied into the temporary folder, so tests can rewrite them without
        // touching the data folder.
        const fs::path options = temp.Path() / "Tessaro";
        fs::create_directories(options);
        fs::copy_file(fs::path(SANECTL_DATA_DIR) / sanectl::kSaneDriverOptionsFile,
                      options / sanectl::kSaneDriverOptionsFile);
        fs::copy_file(fs::path(SANECTL_DATA_DIR) / sanectl::kSaneGenericOptionsFile,
                      options / sanectl::kSaneGenericOptionsFile);
        driver = options / sanectl::kSaneDriverOptionsFile;
        generic = options / sanectl::kSaneGenericOptionsFile;
        logging = temp.Path() / "Corvellan" / "Logging";
        // A check-sized page at 200 dpi: 180 x 80 mm.
        Device("br-x", "180");
        Device("br-y", "80");
        Device("test-picture", "Grid");
    }

    // Writes a key into the [Device] section of the driver option file. SetUp uses it, and so do
    // tests, before they build their scanner.
    void Device(const std::string& key, const std::string& value) {
        platform::WriteProfileString(driver, "Device", key, value);
    }

    // The generic options come first, then the driver options. An empty factory leaves makeDevice
    // unset; the tests that need a SwitchingDevice pass one in.
    sanectl::SaneConfig Config(std::function<std::unique_ptr<sanectl::SaneDevice>()> make = {}) {
        sanectl::SaneConfig config;
        config.options = {generic, driver};
        config.loggingFolder = logging;
        config.makeDevice = std::move(make);
        return config;
    }

    // Starts the control, applies the options and feeds until the run is over and the control
    // is back at option changing (or dead).
    void Run(SaneScanner& scanner, App& app, int count = 0) {
        // Set before Startup, because the app's handlers call the control as soon as events
        // arrive.
        app.control = &scanner;
        app.count = count;
        ASSERT_TRUE(scanner.Startup());
        // The first OptionsChangeable follows Startup. A dead transport ends Run at once, as when
        // no scanner can be opened.
        ASSERT_TRUE(site.RunUntil([&] { return app.Has("OptionsChangeable") || app.dead; }));
        if (app.dead) {
            return;
        }
        ASSERT_TRUE(scanner.ApplyOptions());
        ASSERT_TRUE(site.RunUntil(
            [&] {
                // Feeding has ended, the state is 2 and OptionsChangeable has come twice, the
                // second time after the app's ReturnToOptions. The 120 s limit leaves room for the
                // slow read paths.
                return app.dead ||
                       (app.Has("FeedingStopped") && scanner.GetState() == 2 &&
                        std::count(app.events.begin(), app.events.end(), "OptionsChangeable") == 2);
            },
            std::chrono::seconds(120)));
    }

    // Reads the whole log file as bytes. A file that is missing gives an empty string, so the
    // searches in the tests fail.
    std::string Log(const char* name) const {
        std::ifstream in(logging / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Every item has a front bitonal Group 4 TIFF and a front grayscale JPEG of the page's size.
    void ExpectFrontImages(const App& app, int width, int height, double darkFrom, double darkTo) {
        // A height of 0 or less means the height is not known before the scan, so only a positive
        // height is required.
        int compression = 0;
        for (const Captured& item : app.items) {
            SCOPED_TRACE("item " + std::to_string(item.number));
            const auto bitonal =
                DecodeTiff(item.images[0][0], temp.Path() / "scratch.tif", &compression);
            EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
            EXPECT_EQ(bitonal.width, width);
            if (height > 0) {
                EXPECT_EQ(bitonal.height, height);
            } else {
                EXPECT_GT(bitonal.height, 0);
            }
            EXPECT_EQ(bitonal.dpi, 200);
            const auto gray = DecodeJpeg(item.images[0][1]);
            EXPECT_EQ(gray.width, bitonal.width);
            EXPECT_EQ(gray.height, bitonal.height);
            EXPECT_GE(DarkPercent(bitonal), darkFrom);
            EXPECT_LE(DarkPercent(bitonal), darkTo);
            EXPECT_GE(DarkPercent(gray), darkFrom);
            EXPECT_LE(DarkPercent(gray), darkTo);
            // No rear image and no MICR line are expected, because the run asks for the front
            // only.
            EXPECT_TRUE(item.images[1][0].empty());
            EXPECT_TRUE(item.micr.empty());
        }
    }

    TempFolder temp;
    fs::path driver, generic, logging;
    ThreadSite site;
};

// 180 x 80 mm at 200 dpi.
constexpr int kWidth = 1417;
// 180 / 25.4 × 200 = 1417.3, which becomes 1417. 80 / 25.4 × 200 = 629.9, which becomes 629.
constexpr int kHeight = 629;

// The inner scope destroys the scanner after the shutdown completes, before the recorded items are
// checked.
TEST_F(SaneScannerTest, TheFeedersTenPagesBecomeTenItemsInTheInterfacesOrder) {
    App app;
    {
        SaneScanner scanner(site, app, Config());
        Run(scanner, app);
        ASSERT_FALSE(app.dead);
        ASSERT_TRUE(scanner.Shutdown());
        ASSERT_TRUE(site.RunUntil([&] { return app.Has("ShutDownComplete"); }));
    }
    ASSERT_EQ(app.items.size(), 10u);
    // The events of each item come in order, one item after the other.
    std::vector<std::string> itemEvents;
    for (const auto& e : app.events) {
        // rfind with position 0 tests whether e starts with that prefix.
        if (e == "NewItem" || e.rfind("SetItemOutput", 0) == 0 || e.rfind("ItemInPocket", 0) == 0) {
            itemEvents.push_back(e);
        }
    }
    // Thirty events: NewItem, SetItemOutput and ItemInPocket for each of the ten items.
    ASSERT_EQ(itemEvents.size(), 30u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(itemEvents[static_cast<std::size_t>(3 * i)], "NewItem");
        EXPECT_EQ(itemEvents[static_cast<std::size_t>(3 * i + 1)],
                  "SetItemOutput(" + std::to_string(i + 1) + ")");
        EXPECT_EQ(itemEvents[static_cast<std::size_t>(3 * i + 2)],
                  "ItemInPocket(" + std::to_string(i + 1) + ")");
    }
    EXPECT_FALSE(app.Has("BadStatus"));
    EXPECT_TRUE(app.Has("FeedingStarted"));
    EXPECT_TRUE(app.Has("StateChanged(4,5)"));
    // The grid: black and white squares.
    ExpectFrontImages(app, kWidth, kHeight, 35, 65);
    for (const auto& item : app.items) {
        EXPECT_TRUE(item.defects.empty())
            << "item " << item.number << " test " << item.defects.front();
    }
    const std::string log = Log("Zelvar.log");
    // Said once for the run.
    std::size_t said = 0;
    // Counts every occurrence by searching again from one past the last hit.
    for (std::size_t at = log.find("reads no MICR line"); at != std::string::npos;
         at = log.find("reads no MICR line", at + 1)) {
        ++said;
    }
    EXPECT_EQ(said, 1u);
    EXPECT_NE(log.find("Feeding ended: the feeder ran empty"), std::string::npos);
    const std::string iqa = Log("IQA.log");
    // The 14 tests ran on the two front images of the tenth item.
    EXPECT_NE(iqa.find("Item 10: 14 tests on 2 images, 0 defect(s)"), std::string::npos);
}

// The first run is scoped, so its scanner is gone before the second one is built.
TEST_F(SaneScannerTest, ACountEndsTheRunAndStopEndsItAfterThePageInProgress) {
    {
        App app;
        SaneScanner scanner(site, app, Config());
        Run(scanner, app, 3);
        EXPECT_EQ(app.items.size(), 3u);
        EXPECT_NE(Log("Zelvar.log").find("Feeding ended: the count of 3 was fed"),
                  std::string::npos);
    }

    // A stop while pages arrive: every page read whole is delivered, none after.
    App second;
    SaneScanner again(site, second, Config());
    // The slowed reads keep pages arriving, so the stop below falls in the middle of the run.
    Device("read-delay", "true");
    Device("read-delay-duration", "20000");
    second.control = &again;
    ASSERT_TRUE(again.Startup());
    ASSERT_TRUE(site.RunUntil([&] { return second.Has("OptionsChangeable"); }));
    ASSERT_TRUE(again.ApplyOptions());
    // The stop is sent as soon as the first item has been delivered.
    ASSERT_TRUE(site.RunUntil([&] { return second.items.size() >= 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(again.StopFeeding());
    ASSERT_TRUE(site.RunUntil([&] { return again.GetState() == 2; }, std::chrono::seconds(60)));
    EXPECT_GE(second.items.size(), 1u);
    // At least the first item is kept, and fewer than the full ten were fed.
    EXPECT_LT(second.items.size(), 10u);
    ExpectFrontImages(second, kWidth, kHeight, 35, 65);
}

// The test backend's read status switch, turned on as the fourth page starts: the run's report.
struct SwitchCase {
    const char* status;
    const char* report;
    bool fault;  // ends in state 6 (ReadyToFeed(6)), else an ordinary end (ReadyToFeed(5))
};

class SaneFaultTest : public SaneScannerTest, public ::testing::WithParamInterface<SwitchCase> {};

// The switch turns on as the fourth page starts, so the three pages read before it stay as items.
TEST_P(SaneFaultTest, EachSwitchIsReportedAndTheItemsBeforeItAreKept) {
    const SwitchCase& c = GetParam();
    App app;
    // Three good pages, then the switch.
    SaneScanner scanner(site, app, Config([&c] {
                            auto device = std::make_unique<SwitchingDevice>();
                            device->switchAtPage = 4;
                            device->option = "read-return-value";
                            device->value = c.status;
                            return device;
                        }));
    Run(scanner, app);
    ASSERT_FALSE(app.dead);
    EXPECT_EQ(app.items.size(), 3u);
    ExpectFrontImages(app, kWidth, kHeight, 35, 65);
    EXPECT_NE(Log("Zelvar.log").find(c.report), std::string::npos) << Log("Zelvar.log");
    // A fault end counts as either the last ReadyToFeed or any earlier ReadyToFeed(6).
    EXPECT_EQ(app.lastReady == 6 || app.Has("ReadyToFeed(6)"), c.fault);
    EXPECT_EQ(scanner.GetState(), 2);
    EXPECT_FALSE(app.Has("TransportDead"));
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SaneFaultTest,
    ::testing::Values(
        SwitchCase{"SANE_STATUS_JAMMED", "Paper jam in the feeder", true},
        SwitchCase{"SANE_STATUS_COVER_OPEN", "cover is open", true},
        SwitchCase{"SANE_STATUS_DEVICE_BUSY", "The scanner is busy", true},
        SwitchCase{"SANE_STATUS_IO_ERROR", "Page 4 was not read whole", true},
        SwitchCase{"SANE_STATUS_NO_DOCS", "Feeding ended: the feeder ran empty", false},
        SwitchCase{"SANE_STATUS_CANCELLED", "Feeding ended: the scanner cancelled the run", false},
        SwitchCase{"SANE_STATUS_EOF", "Page 4 came without image data", false}),
    [](const auto& param) { return std::string(param.param.status).substr(12); });

// An IO error on the fifth page, after which the device cannot be reopened. The four pages before
// it must still arrive as items.
TEST_F(SaneScannerTest, AScannerGoneAfterAnIoErrorIsADeadTransportAndNothingBeforeIsLost) {
    App app;
    SaneScanner scanner(site, app, Config([] {
                            auto device = std::make_unique<SwitchingDevice>();
                            device->switchAtPage = 5;
                            device->option = "read-return-value";
                            device->value = "SANE_STATUS_IO_ERROR";
                            device->goneAfterSwitch = true;
                            return device;
                        }));
    Run(scanner, app);
    ASSERT_TRUE(app.dead);
    EXPECT_EQ(scanner.GetState(), sanectl::kTransportDead);
    EXPECT_EQ(app.items.size(), 4u);
    ExpectFrontImages(app, kWidth, kHeight, 35, 65);
    EXPECT_NE(Log("Zelvar.log").find("is gone (unplugged or switched off)"), std::string::npos);
    // Only Shutdown is taken now.
    EXPECT_FALSE(scanner.ApplyOptions());
    EXPECT_TRUE(scanner.Shutdown());
    EXPECT_TRUE(site.RunUntil([&] { return app.Has("ShutDownComplete"); }));
}

TEST_F(SaneScannerTest, NoScannerWithAFeederIsADeadTransportAtStartUp) {
    // test.conf sets up one device, and the log must show that this name cannot be opened.
    platform::WriteProfileString(driver, "Scanner", "Device", "test:7");
    App app;
    SaneScanner scanner(site, app, Config());
    Run(scanner, app);
    EXPECT_TRUE(app.dead);
    EXPECT_NE(Log("Zelvar.log").find("Cannot open the scanner test:7"), std::string::npos);
}

// The slow and unusual paths of a frontend: each still gives the ten pages, whole.
struct PathCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> options;
    int width;
    int height;  // 0: not known before the scan
    double darkFrom, darkTo;
};

class SanePathTest : public SaneScannerTest, public ::testing::WithParamInterface<PathCase> {};

// Each case's device options are written before the scanner is built. Every case expects the ten
// items and the checks of ExpectFrontImages.
TEST_P(SanePathTest, EveryPageArrivesWhole) {
    const PathCase& c = GetParam();
    for (const auto& [key, value] : c.options) {
        Device(key, value);
    }
    App app;
    SaneScanner scanner(site, app, Config());
    Run(scanner, app);
    ASSERT_FALSE(app.dead);
    ASSERT_EQ(app.items.size(), 10u);
    ExpectFrontImages(app, c.width, c.height, c.darkFrom, c.darkTo);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SanePathTest,
    ::testing::Values(PathCase{"ReadDelay",
                               {{"read-delay", "true"}, {"read-delay-duration", "1000"}},
                               kWidth,
                               kHeight,
                               35,
                               65},
                      PathCase{"ReadLimit",
                               {{"read-limit", "true"}, {"read-limit-size", "997"}},
                               kWidth,
                               kHeight,
                               35,
                               65},
                      PathCase{"HandScanner", {{"hand-scanner", "true"}}, 866, 0, 35, 65},
                      PathCase{"Depth16", {{"depth", "16"}}, kWidth, kHeight, 35, 65},
                      PathCase{"Colour", {{"mode", "Color"}}, kWidth, kHeight, 35, 65},
                      PathCase{"ThreePassColour",
                               {{"mode", "Color"}, {"three-pass", "true"}},
                               kWidth,
                               kHeight,
                               35,
                               65},
                      PathCase{"Lineart", {{"depth", "1"}}, kWidth, kHeight, 35, 65}),
    [](const auto& param) { return std::string(param.param.name); });

// Rear images for both kinds are requested, and each pair of frames becomes one item.
TEST_F(SaneScannerTest, AlternateFramesAreTheRearSides) {
    platform::WriteProfileString(driver, "Scanner", "Rear", "alternate");
    platform::WriteProfileString(generic, "OptionalDevices", "NeedRearImage1", "true");
    platform::WriteProfileString(generic, "OptionalDevices", "NeedRearImage2", "true");
    App app;
    SaneScanner scanner(site, app, Config());
    Run(scanner, app);
    // The ten pages pair into five items, so item 5 is built from page 10, as the log line below
    // shows.
    ASSERT_EQ(app.items.size(), 5u);
    for (const Captured& item : app.items) {
        for (int kind = 0; kind < 2; ++kind) {
            const auto front = kind == 0 ? DecodeTiff(item.images[0][0], temp.Path() / "f.tif")
                                         : DecodeJpeg(item.images[0][1]);
            const auto rear = kind == 0 ? DecodeTiff(item.images[1][0], temp.Path() / "r.tif")
                                        : DecodeJpeg(item.images[1][1]);
            EXPECT_EQ(front.width, kWidth);
            EXPECT_EQ(rear.width, kWidth);
            EXPECT_EQ(rear.height, kHeight);
        }
        EXPECT_TRUE(item.defects.empty());
    }
    EXPECT_NE(Log("IQA.log").find("Item 5: 14 tests on 4 images, 0 defect(s)"), std::string::npos);
    EXPECT_NE(Log("Zelvar.log").find("Item 5 seq 5 page 10 status 2 pocket 1"), std::string::npos);
}

// A link planted in the place of the driver option file (to a file whose [Device] section asks
// for a page 180 mm wide) is refused and said: none of the file is read, so the scanner keeps its
// own page width of 80 mm, and the file behind the link is left as it was.
TEST_F(SaneScannerTest, ALinkInThePlaceOfTheOptionFileIsNotReadForTheScannersOptions) {
    // The driver option file is moved aside and a symbolic link to it is put where the file was.
    const fs::path victim = temp.Path() / "victim.ini";
    fs::rename(driver, victim);
    const std::string victimBytes = FileBytes(victim);
    ASSERT_EQ(::symlink(victim.c_str(), driver.c_str()), 0);
    std::vector<std::string> said;
    // Every report the platform makes goes into said while the run lasts. The sink is cleared
    // again after the scanner is destroyed.
    platform::ForgetReportsMade();
    platform::SetReportSink([&](std::string_view caption, std::string_view text) {
        said.push_back(std::string(caption) + ": " + std::string(text));
    });
    App app;
    {
        SaneScanner scanner(site, app, Config());
        Run(scanner, app, 1);
    }
    platform::SetReportSink({});
    ASSERT_EQ(app.items.size(), 1u);
    const auto gray = DecodeJpeg(app.items[0].images[0][1]);
    // Millimetres to pixels with truncation. At 200 dpi, 80 mm gives 629.9, which becomes 629.
    const auto width = [&](double mm) { return static_cast<int>(mm / 25.4 * gray.dpi); };
    EXPECT_EQ(gray.width, width(80)) << "dpi " << gray.dpi;
    ASSERT_FALSE(said.empty());
    // rfind with position 0 checks that the first report starts with the refusal.
    EXPECT_EQ(said.front().rfind("Cannot read the option file " + driver.string() + ": refused", 0),
              0u)
        << said.front();
    // The bytes behind the link are compared with the bytes saved before the run.
    EXPECT_EQ(FileBytes(victim), victimBytes);
    EXPECT_TRUE(fs::is_symlink(driver));
}

// The test pictures drive the image quality tests.
TEST_F(SaneScannerTest, TestPicturesDriveTheImageQualityTests) {
    // Each picture is run for two items. A test number must be among every item's defects, and 0
    // requires no defects at all.
    const struct {
        const char* picture;
        int test;  // expected on every item; 0: no defect at all
    } cases[] = {{"Solid black", 9}, {"Solid white", 8}, {"Grid", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        Device("test-picture", c.picture);
        App app;
        SaneScanner scanner(site, app, Config());
        Run(scanner, app, 2);
        ASSERT_EQ(app.items.size(), 2u);
        for (const auto& item : app.items) {
            if (c.test == 0) {
                EXPECT_TRUE(item.defects.empty());
            } else {
                EXPECT_NE(std::find(item.defects.begin(), item.defects.end(), c.test),
                          item.defects.end());
            }
        }
        if (c.test != 0) {
            // The IQA log names the failed test under the front grayscale image.
            EXPECT_NE(Log("IQA.log").find(std::string("Front grayscale: ") +
                                          sanectl::IqaTestName(c.test)),
                      std::string::npos);
        }
    }
}

TEST_F(SaneScannerTest, TheDriverOptionsFormIsBuiltFromTheDevicesOptionsAndOkSetsThem) {
    App app;
    SaneScanner scanner(site, app, Config());
    app.control = &scanner;
    ASSERT_TRUE(scanner.Startup());
    ASSERT_TRUE(site.RunUntil([&] { return app.Has("OptionsChangeable"); }));
    // atoi gives 0 for a reply that is not a number, which fails the assertion below.
    const int count = std::atoi(scanner.GetScannerInfo("DriverOptionsForm", "Count").c_str());
    ASSERT_GT(count, 5);
    std::map<std::string, std::string> byKey;
    for (int i = 1; i <= count; ++i) {
        const std::string line = scanner.GetScannerInfo("DriverOptionsForm", std::to_string(i));
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Splits the line at each tab; the text after the last tab is added below as the final
        // field.
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        // The fields are group, type, section, key and label, followed by any choices.
        ASSERT_GE(fields.size(), 5u) << line;
        EXPECT_EQ(fields[2], "Device");
        byKey[fields[3]] = line;
    }
    // Index 0 and count + 1 lie outside the form and give an empty string.
    EXPECT_EQ(scanner.GetScannerInfo("DriverOptionsForm", "0"), "");
    EXPECT_EQ(scanner.GetScannerInfo("DriverOptionsForm", std::to_string(count + 1)), "");
    EXPECT_EQ(byKey["mode"], "Scan Mode\tchoice\tDevice\tmode\tScan mode\tGray\tColor");
    EXPECT_EQ(byKey["resolution"],
              "Scan Mode\ttext\tDevice\tresolution\tScan resolution (1 to 1200 dpi)");
    EXPECT_EQ(byKey["hand-scanner"],
              "Scan Mode\tbool\tDevice\thand-scanner\tHand-scanner simulation");
    EXPECT_NE(byKey["source"].find(
                  "\tchoice\tDevice\tsource\tScan source\tFlatbed\tAutomatic Document Feeder"),
              std::string::npos);
    EXPECT_EQ(byKey["depth"], "Scan Mode\tchoice\tDevice\tdepth\tBit depth\t1\t8\t16");
    // Inactive options are not offered.
    EXPECT_EQ(byKey.count("three-pass"), 0u);

    // The device's own value until one is set; OK writes it and sets it on the device.
    EXPECT_EQ(scanner.GetDriverOption("Device", "resolution"), "50");
    ASSERT_TRUE(scanner.SetDriverOption("Device", "resolution", "300"));
    // Pumps the site until the log line appears, then checks that the option file holds the new
    // value.
    ASSERT_TRUE(site.RunUntil([&] {
        return Log("Zelvar.log").find("Scanner option resolution set to \"300\"") !=
               std::string::npos;
    }));
    EXPECT_EQ(platform::GetProfileString(driver, "Device", "resolution", ""), "300");
    ASSERT_TRUE(scanner.SetDriverOption("Device", "resolution", "fast"));
    ASSERT_TRUE(site.RunUntil([&] {
        return Log("Zelvar.log").find("Cannot set the scanner option resolution to \"fast\"") !=
               std::string::npos;
    }));
}

}  // namespace
