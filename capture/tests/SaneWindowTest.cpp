// The capture window on the SANE control, on SANE's test backend alone (a private SANE
// configuration folder): a run of the feeder's ten pages with every image saved and checked
// against what the control delivered, and the run's log shown live by the log viewer's own main
// window (its auto refresh), entry for entry as the control wrote it to its log file, and read
// from its channel by a second process with the viewer's code, while the window still runs.
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest/QtTest>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CLogViewerDlg.h"
#include "LogGridModel.h"
#include "ModalHost.h"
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

// The viewer's boxes and dialogs, answered at once and counted: none is expected.
class QuietHost final : public scentra::ModalHost {
public:
    int Exec(QDialog&) override {
        ++shown;
        return QDialog::Rejected;
    }
    scentra::MessageAnswer Message(QWidget*, const QString& text, const QString&,
                                   scentra::MessageIcon, scentra::MessageButtons) override {
        ++shown;
        qWarning("viewer box: %s", qPrintable(text));
        return scentra::MessageAnswer::kNo;
    }
    std::optional<QString> ChooseFile(QWidget*, bool, const QString&, const QString&,
                                      const QString&) override {
        ++shown;
        return std::nullopt;
    }
    int shown = 0;
};

// The viewer's rows as lines of the log file, oldest first (the grid shows the newest first).
std::vector<std::string> ShownLines(scentra::CLogViewerDlg& viewer) {
    std::vector<std::string> lines;
    for (int row = viewer.Model()->rowCount() - 1; row >= 0; --row) {
        lines.push_back(viewer.Model()
                            ->index(row, 3)
                            .data(scentra::LogGridModel::kLineRole)
                            .toString()
                            .toStdString());
    }
    return lines;
}

// The log file's entries, without their CR LF.
std::vector<std::string> FileLines(const fs::path& file) {
    std::vector<std::string> lines;
    const std::string bytes = FileBytes(file);
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(at) + "<no line end>");
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

QString Joined(const std::vector<std::string>& lines) {
    QString text;
    for (const std::string& line : lines) {
        text += QString::fromStdString(line) + QLatin1Char('\n');
    }
    return text;
}

bool Shows(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != line.npos; });
}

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
              std::pair{"read-delay", "true"}, std::pair{"read-delay-duration", "100000"}}) {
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

        // The log viewer's main window beside it, as an operator starts it: no preferences but
        // its auto refresh every second, so it shows the control's live channel ZelvarLog.
        const fs::path logging = temp_.Path() / "Corvellan" / "Logging";
        const fs::path zelvarLog = logging / "Zelvar.log";
        QVERIFY(platform::WriteProfileString(logging / "ScentraPreferences.ini", "AutoRefresh",
                                             "Enabled", "true"));
        QVERIFY(platform::WriteProfileString(logging / "ScentraPreferences.ini", "RefreshInterval",
                                             "Interval", "1"));
        QuietHost host;
        scentra::ViewerOptions viewerOptions;
        viewerOptions.showSplash = false;
        scentra::CLogViewerDlg viewer(host, viewerOptions);
        viewer.Initialize();
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        QCOMPARE(viewer.windowTitle(), QStringLiteral("Scentra - [ZelvarLog]"));
        QTRY_VERIFY_WITH_TIMEOUT(Shows(ShownLines(viewer), "Startup: SANE control"), 10000);

        QTest::mouseClick(start, Qt::LeftButton);

        // Shown live while the run goes on, by the viewer's refreshes alone: what it shows is the
        // log file's first entries, exactly (the control writes each entry to both; the file may
        // be ahead by the entries written since the refresh).
        QTRY_VERIFY_WITH_TIMEOUT(Shows(ShownLines(viewer), " 2 Item 1 seq 1 page 1 status 2"),
                                 60000);
        {
            const int inPocket = pocketCount->text().toInt();
            const std::vector<std::string> shown = ShownLines(viewer);
            const std::vector<std::string> written = FileLines(zelvarLog);
            QVERIFY2(inPocket < 10, "the run was over before the viewer showed its first item");
            QVERIFY(!Shows(shown, "Feeding ended"));
            QVERIFY2(shown.size() <= written.size(), qPrintable(QString::number(shown.size())));
            QVERIFY(std::equal(shown.begin(), shown.end(), written.begin()));
        }

        // Read live by a second process too: the entries of the items so far are on the channel.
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
        // The run's end, live too: once the viewer's refresh has shown it, its rows are the log
        // file's entries, every one, in order.
        QTRY_VERIFY_WITH_TIMEOUT(Shows(ShownLines(viewer), "Feeding ended: the feeder ran empty"),
                                 30000);
        QTRY_COMPARE_WITH_TIMEOUT(Joined(ShownLines(viewer)), Joined(FileLines(zelvarLog)), 10000);
        QVERIFY(Shows(ShownLines(viewer), " 2 Item 10 seq 10 page 10 status 2 pocket 1"));
        QCOMPARE(host.shown, 0);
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
