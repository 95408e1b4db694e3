// The driver options form on the SANE control: the catalog, then the scanner's own options in
// their groups, built from the device's option descriptors (SANE's test backend).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "SaneScanner.h"
#include "SaneTestSupport.h"
#include "control/CZelvar.h"
#include "options/_K300OptionsDialog.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Ignores every event except OnOptionsChangeable, which sets the flag the test waits for.
struct Quiet final : zelvar::ZelvarEvents {
    bool changeable = false;
    void OnStateChanged(int, int) override {}
    void OnTransportDead() override {}
    void OnOptionsChangeable(int) override { changeable = true; }
    void OnOptionsApplying() override {}
    void OnReadyToFeed(int) override {}
    void OnFeedingStarted() override {}
    void OnShutDownComplete() override {}
    void OnFeedingStopped(int, int, int) override {}
    void OnNewItem() override {}
    void OnSetItemOutput(int) override {}
    void OnItemInPocket(int) override {}
    void OnItemsCleared() override {}
};

}  // namespace

TEST(DeviceOptionsForm, FollowsTheCatalogWithTheScannersOwnOptions) {
    UsePrivateIpcNamespace();
    TempFolder temp;
    // A private SANE configuration whose dll.conf enables only the test backend, with the system's
    // test.conf copied beside it. SANE_CONFIG_DIR points there before the scanner starts.
    const fs::path config = temp.Path() / "sane.d";
    fs::create_directories(config);
    std::ofstream(config / "dll.conf") << "test\n";
    fs::copy_file("/etc/sane.d/test.conf", config / "test.conf");
    ::setenv("SANE_CONFIG_DIR", config.c_str(), 1);
    const fs::path options = temp.Path() / "Tessaro";
    fs::create_directories(options);
    // The control reads and writes these copies, not the shipped data files.
    for (const char* name : {sanectl::kSaneDriverOptionsFile, sanectl::kSaneGenericOptionsFile}) {
        fs::copy_file(fs::path(SANECTL_DATA_DIR) / name, options / name);
    }
    ThreadSite site;
    Quiet events;
    sanectl::SaneConfig sane;
    sane.options = {options / sanectl::kSaneGenericOptionsFile,
                    options / sanectl::kSaneDriverOptionsFile};
    sane.loggingFolder = temp.Path() / "Logging";
    CZelvar control;
    control.Attach(std::make_unique<sanectl::SaneScanner>(site, events, std::move(sane)));
    ASSERT_TRUE(control.Startup());
    // Startup alone is not enough. The options form is built only after the scanner has reported
    // that options may be changed.
    ASSERT_TRUE(site.RunUntil([&] { return events.changeable; }));

    _K300OptionsDialog form;
    form.SetControl(&control);
    form.BuildOptions();
    const std::string& markup = form.PageMarkup();
    // The catalog first, then the device's groups with their options.
    const auto catalog = markup.find("FeedSourceZelvarFlex");
    const auto group = markup.find("Scan Mode");
    ASSERT_NE(catalog, std::string::npos);
    ASSERT_NE(group, std::string::npos);
    EXPECT_LT(catalog, group);
    // Device element ids are the option name followed by "Device"; a boolean's id also carries
    // "True" from its radio pair.
    for (const char* id : {"modeDevice", "resolutionDevice", "sourceDevice",
                           "hand-scannerDeviceTrue", "test-pictureDevice", "br-xDevice"}) {
        EXPECT_NE(markup.find(id), std::string::npos) << id;
    }
    EXPECT_NE(markup.find("Automatic Document Feeder"), std::string::npos);
    EXPECT_NE(markup.find("Scan resolution (1 to 1200 dpi)"), std::string::npos);
    // Each device option is read back and written through the driver options, section Device.
    bool found = false;
    for (const auto& entry : form.Options()) {
        // The device's resolution entry shows the value read back as text, "50", in a text field.
        if (entry->section == "Device" && entry->key == "resolution") {
            found = true;
            EXPECT_EQ(entry->value, "50");
            EXPECT_EQ(entry->kind, OptionEntry::kText);
        }
    }
    EXPECT_TRUE(found);
}
