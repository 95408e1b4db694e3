// The capture window on the SANE control, on SANE's test backend alone (a private SANE
// configuration folder): a run of the feeder's ten pages with every image saved and checked
// against what the control delivered, and the run's log read live from its channel by a second
// process with the log viewer's own code, while the window still runs.
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest/QtTest>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "RecordingControl.h"
#include "SaneScanner.h"
#include "SaneTestSupport.h"
#include "control/CZelvar.h"
#include "core/ItemImages.h"
#include "platform/ProfileFile.h"
#include "testsupport/FileBytes.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/TempFolder.h"
#include "widgets/CCaptureDialog.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordingSane = "recording SANE control";
RecordingControl* g_recording = nullptr;

}  // namespace

class SaneWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        UsePrivateIpcNamespace();
        ::setenv("CHECKSUITE_APPDATA", temp_.Path().c_str(), 1);
        ::setenv("ZELVARSIM_INSTALL_DIR", (temp_.Path() / "not-installed").c_str(), 1);
        const fs::path config = temp_.Path() / "sane.d";
        fs::create_directories(config);
        std::ofstream(config / "dll.conf") << "test\n";
        fs::copy_file("/etc/sane.d/test.conf", config / "test.conf");
        ::setenv("SANE_CONFIG_DIR", config.c_str(), 1);
        options_ = temp_.Path() / "Tessaro";
        fs::create_directories(options_);
        for (const char* name :
             {sanectl::kSaneDriverOptionsFile, sanectl::kSaneGenericOptionsFile}) {
            fs::copy_file(fs::path(SANECTL_DATA_DIR) / name, options_ / name);
        }
        CZelvar::RegisterClass(
            kRecordingSane, [](zelvar::ControlSite& site, zelvar::ZelvarEvents& events) {
                auto recording =
                    std::make_unique<RecordingControl>(std::make_unique<sanectl::SaneScanner>(
                        site, events, sanectl::SaneScanner::DefaultConfig()));
                g_recording = recording.get();
                return recording;
            });
    }

    void tenPagesThroughTheWindow() {
        const fs::path driver = options_ / sanectl::kSaneDriverOptionsFile;
        const fs::path generic = options_ / sanectl::kSaneGenericOptionsFile;
        const fs::path captures = temp_.Path() / "captures";
        for (const auto& [key, value] :
             {std::pair{"br-x", "180"}, std::pair{"br-y", "80"}, std::pair{"test-picture", "Grid"},
              std::pair{"read-delay", "true"}, std::pair{"read-delay-duration", "10000"}}) {
            QVERIFY(platform::WriteProfileString(driver, "Device", key, value));
        }
        QVERIFY(platform::WriteProfileString(generic, "ZelvarFlex", "SaveImages", "true"));
        QVERIFY(platform::WriteProfileString(generic, "ZelvarFlex", "CaptureFolder",
                                             captures.string()));
        QVERIFY(platform::WriteProfileString(generic, "ZelvarFlex", "RootFilename", "sane"));

        CCaptureDialog dialog(kRecordingSane);
        std::vector<std::string> messages;
        dialog.SetMessageHandler([&](const std::string& text, const std::string&,
                                     capture::BoxButtons, capture::BoxIcon) {
            messages.push_back(text);
            return capture::BoxResult::No;
        });
        auto* start = dialog.findChild<QPushButton*>("startButton");
        auto* pocketCount = dialog.findChild<QLineEdit*>("pocketCount");
        auto* itemInfo = dialog.findChild<QLineEdit*>("itemInfo");
        QVERIFY(start && pocketCount && itemInfo);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 30000);
        QTest::mouseClick(start, Qt::LeftButton);

        // Read live while the run goes on: the entries of the items so far are on the channel.
        QTRY_VERIFY_WITH_TIMEOUT(pocketCount->text().toInt() >= 3, 60000);
        const QString during = Probe();
        QVERIFY2(during.contains(" 2 Item 1 seq 1 page 1 status 2 pocket 1"), qPrintable(during));
        QVERIFY(during.contains("reads no MICR line"));

        QTRY_COMPARE_WITH_TIMEOUT(pocketCount->text(), QStringLiteral("10"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 30000);
        QVERIFY2(messages.empty(), messages.empty() ? "" : messages.front().c_str());
        QCOMPARE(itemInfo->text(), QStringLiteral("(ItemInPocket) MICR: "));

        // Every image saved: the bytes the control delivered, a Group 4 TIFF and a JPEG of the
        // page.
        QVERIFY(g_recording != nullptr);
        int saved = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(captures)) {
            ++saved;
        }
        QCOMPARE(saved, 20);
        for (int seq = 1; seq <= 10; ++seq) {
            for (int slot = 0; slot < 2; ++slot) {
                const auto name =
                    capture::ItemImages::FileName((captures / "sane").string(), seq, slot, "TIF");
                const auto& want = g_recording->delivered.at({seq, 0, slot});
                const std::string bytes = FileBytes(name);
                QVERIFY2(bytes == std::string(want.begin(), want.end()), name.c_str());
                const sanectl::Bytes data(bytes.begin(), bytes.end());
                const sanectl::GrayImage image =
                    slot == 0 ? DecodeTiff(data, temp_.Path() / "scratch.tif") : DecodeJpeg(data);
                QCOMPARE(image.width, 1417);
                QCOMPARE(image.height, 629);
                QVERIFY(DarkPercent(image) > 35 && DarkPercent(image) < 65);
            }
        }
        // The run's end, live too.
        const QString after = Probe();
        QVERIFY2(after.contains("Feeding ended: the feeder ran empty"), qPrintable(after));
        QVERIFY(after.contains(" 2 Item 10 seq 10 page 10 status 2 pocket 1"));
        dialog.done(0);
    }

private:
    // The log viewer's code in a process of its own reads the live channel ZelvarLog.
    QString Probe() {
        QProcess probe;
        probe.start(QStringLiteral(LIVE_CHANNEL_PROBE),
                    {QStringLiteral("read"), QStringLiteral("ZelvarLog")});
        if (!probe.waitForFinished(20000)) {
            return QStringLiteral("probe did not finish");
        }
        return QString::fromUtf8(probe.readAllStandardOutput());
    }

    TempFolder temp_;
    fs::path options_;
};

QTEST_MAIN(SaneWindowTest)
#include "SaneWindowTest.moc"
