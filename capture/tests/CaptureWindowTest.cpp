// The real capture window on the simulated scanner, end to end.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <filesystem>

#include "RecordingControl.h"
#include "RunCheck.h"
#include "SimulatedScanner.h"
#include "platform/ProfileFile.h"
#include "testsupport/FileBytes.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempFolder.h"
#include "widgets/CCaptureApp.h"
#include "widgets/CCaptureDialog.h"

namespace fs = std::filesystem;

namespace {

// Class id that initTestCase registers and every test passes to CCaptureDialog, so each window's
// control is a RecordingControl wrapped around the simulated scanner instead of the default
// control.
constexpr const char* kRecordingClassId = "recording simulated scanner";
// Overwritten each time the registered factory runs, so a test must read it only after building
// its own dialog; the held-box test copies it into rec right after construction for that reason.
RecordingControl* g_recording = nullptr;

}  // namespace

// All test slots share one temp_ folder and one pair of option files, so options written by one
// test stay in force for the next unless a later test writes them again; this is why the held-box
// test turns its image faults off before returning.
class CaptureWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every other slot; the environment set here routes application data, and
    // with it the log files under Corvellan/Logging, into the temporary folder.
    void initTestCase() {
        UsePrivateIpcNamespace();
        ::setenv("CHECKSUITE_APPDATA", temp_.Path().c_str(), 1);
        ::setenv("ZELVARSIM_INSTALL_DIR", (temp_.Path() / "not-installed").c_str(), 1);
        // The program's own control, with every call and delivered image kept aside.
        CZelvar::RegisterClass(kRecordingClassId, [](zelvar::ControlSite& site,
                                                     zelvar::ZelvarEvents& events) {
            // The control is returned as a unique_ptr to whoever asked for the class; only the raw
            // pointer is kept here, so the recorded calls, delivered images and numbered items can
            // be inspected after the run.
            auto recording =
                std::make_unique<RecordingControl>(std::make_unique<simscanner::SimulatedScanner>(
                    site, events, simscanner::SimulatedScanner::DefaultConfig()));
            g_recording = recording.get();
            return recording;
        });
        // The simulated scanner's own class must register as well, and Register signals success
        // with a non-null result.
        QVERIFY(simscanner::SimulatedScanner::Register() != nullptr);
    }

    // A whole run of twenty-five documents with images and MICR saved, checking the window's
    // fields, every saved file against what the control delivered, the MICR file, both log files
    // and the live log channel.
    void twentyFiveDocumentsEndToEnd() {
        const auto files = simscanner::LocateOptionFiles();
        // A failing QVERIFY inside this lambda returns only from the lambda: the failure is
        // recorded but the test body keeps going.
        auto generic = [&](const char* s, const char* k, const std::string& v) {
            QVERIFY(platform::WriteProfileString(files.generic, s, k, v));
        };
        // Same as generic but writes to the driver option file; sections ZelvarFlex and Simulator
        // both live there.
        auto driver = [&](const char* s, const char* k, const std::string& v) {
            QVERIFY(platform::WriteProfileString(files.driver, s, k, v));
        };
        const fs::path captures = temp_.Path() / "captures";
        const fs::path micr = temp_.Path() / "micr.txt";
        generic("ZelvarFlex", "SaveImages", "true");
        generic("ZelvarFlex", "CaptureFolder", captures.string());
        generic("ZelvarFlex", "RootFilename", "run");
        driver("ZelvarFlex", "CaptureMICR", "true");
        driver("ZelvarFlex", "CaptureMICRFilename", micr.string());
        driver("Simulator", "HopperDocuments", "25");
        driver("Simulator", "DocsPerMinute", "0");
        driver("Simulator", "IqaDefectPercent", "30");
        driver("Simulator", "OtherStatusPercent", "0");
        driver("Simulator", "Seed", "11");

        CCaptureDialog dialog(kRecordingClassId);
        std::vector<std::string> messages;
        dialog.SetMessageHandler([&](const std::string& text, const std::string&,
                                     capture::BoxButtons, capture::BoxIcon) {
            messages.push_back(text);
            return capture::BoxResult::No;
        });
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Zelvar Flex Application"));
        auto* start = dialog.findChild<QPushButton*>("startButton");
        auto* stop = dialog.findChild<QPushButton*>("stopButton");
        auto* itemNumber = dialog.findChild<QLineEdit*>("itemNumber");
        auto* pocketCount = dialog.findChild<QLineEdit*>("pocketCount");
        auto* itemInfo = dialog.findChild<QLineEdit*>("itemInfo");
        QVERIFY(start && stop && itemNumber && pocketCount && itemInfo);
        QCOMPARE(start->property("controlId").toInt(), 1004);
        QVERIFY(!start->isEnabled());
        QStringList menus;
        for (QAction* a : dialog.findChild<QMenuBar*>()->actions()) {
            menus << a->text();
        }
        QCOMPARE(menus, (QStringList{"&File", "&Edit", "&Help"}));

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(itemInfo->text(), QStringLiteral("(no item)"));
        QTRY_VERIFY(start->isEnabled());
        QVERIFY(dialog.findChild<QAction*>("menuStartFeeding")->isEnabled());
        // The counts the box showed on the way (items pour in faster than it is redrawn).
        std::vector<int> shownCounts;
        // pocketCount can skip values because items arrive faster than the box repaints, so only
        // order and the final value are checked later, not one change per item.
        QObject::connect(pocketCount, &QLineEdit::textChanged,
                         [&](const QString& text) { shownCounts.push_back(text.toInt()); });
        QTest::mouseClick(start, Qt::LeftButton);
        // Up to a minute for all twenty-five items to reach the pocket; QTRY keeps the event loop
        // running while it polls.
        QTRY_COMPARE_WITH_TIMEOUT(pocketCount->text(), QStringLiteral("25"), 60000);
        QTRY_VERIFY(start->isEnabled());
        QVERIFY(!stop->isEnabled());
        QCOMPARE(itemNumber->text(), QStringLiteral("25"));
        QVERIFY(messages.empty());

        // 100 files holding exactly the delivered bytes.
        QVERIFY(g_recording != nullptr);
        int saved = 0;
        for (const auto& entry : fs::directory_iterator(captures)) {
            (void)entry;
            ++saved;
        }
        // Four image files per item: 25 items times 4 slots gives 100.
        QCOMPARE(saved, 100);
        for (int seq = 1; seq <= 25; ++seq) {
            for (int slot = 0; slot < 4; ++slot) {
                const auto name =
                    capture::ItemImages::FileName((captures / "run").string(), seq, slot, "TIF");
                // The file slot splits into two key parts, slot / 2 and slot % 2: slot 0 maps to
                // {seq, 0, 0}, slot 1 to {seq, 0, 1}, slot 3 to {seq, 1, 1}. at() throws if the
                // control never delivered that image.
                const auto& want = g_recording->delivered.at({seq, slot / 2, slot % 2});
                QVERIFY2(FileBytes(name) == std::string(want.begin(), want.end()), name.c_str());
            }
        }
        // The MICR capture file: 25 lines, each ended by CR LF.
        const std::string micrText = FileBytes(micr);
        // The 25L literal matters: std::count yields a ptrdiff_t, which is long on this platform,
        // and QCOMPARE needs both sides of the same type.
        QCOMPARE(std::count(micrText.begin(), micrText.end(), '\n'), 25L);
        QCOMPARE(std::count(micrText.begin(), micrText.end(), '\r'), 25L);
        // rfind with start position 0 can only match at the very beginning, so this is a
        // starts-with check on the first line.
        QVERIFY(micrText.rfind("[1] U", 0) == 0);
        QVERIFY(micrText.find("\r\n[25] U") != std::string::npos);

        // At the end the window shows the last item: its MICR line, the count and the rate.
        const auto last = micrText.rfind("[25] ");
        // Skips the five characters of "[25] " and drops the trailing CR LF. For a file ending
        // "[25] U12\r\n" with last = 100 and size = 110, the length is 110 - 100 - 7 = 3, giving
        // "U12". This relies on item 25's line being the file's last.
        const std::string lastMicr = micrText.substr(last + 5, micrText.size() - last - 7);
        QCOMPARE(itemInfo->text().toStdString(), "(ItemInPocket) MICR: " + lastMicr);
        QVERIFY(dialog.findChild<QPlainTextEdit*>("rate")->toPlainText().endsWith(
            QStringLiteral(" docs per min.")));
        QVERIFY(!shownCounts.empty());
        // The shown counts may skip values but must never go down, and the last one shown must be
        // the full 25.
        QVERIFY(std::is_sorted(shownCounts.begin(), shownCounts.end()));
        QCOMPARE(shownCounts.back(), 25);

        // The log file and the live channel have the run's transitions and IQA defects.
        const fs::path logging = temp_.Path() / "Corvellan" / "Logging";
        const std::string log = FileBytes(logging / "Zelvar.log");
        // State 5 is the one the control reports while feeding, as the close-question test reads;
        // each transition line ends with CR LF in the log file.
        QVERIFY(log.find(" 1 !!!!ZelvarFlex 4 -> 5 State Transition\r\n") != std::string::npos);
        QVERIFY(log.find(" 1 !!!!ZelvarFlex 5 -> 4 State Transition\r\n") != std::string::npos);
        QVERIFY(log.find(" defect present.\r\n") != std::string::npos);
        QVERIFY(FileBytes(logging / "IQA.log").find(" 3 Item ") != std::string::npos);
        // A separate process reads the ZelvarLog live channel; ReadLine gives an empty string once
        // nothing more is available, which ends the loop, and Wait returns the peer's exit code.
        PeerProcess reader({LIVELOG_PEER_PATH, "read", "ZelvarLog"});
        bool transition = false;
        bool defect = false;
        for (std::string line = reader.ReadLine(); !line.empty(); line = reader.ReadLine()) {
            transition |=
                line.find(" 1 !!!!ZelvarFlex 4 -> 5 State Transition") != std::string::npos;
            defect |= line.find(" defect present.") != std::string::npos;
        }
        QVERIFY(transition);
        QVERIFY(defect);
        QCOMPARE(reader.Wait(), 0);

        // Closing at rest shuts the transport down and then closes the window.
        dialog.close();
        QTRY_VERIFY(!dialog.isVisible());
        // With the control at rest, closing needs no question and the dialog ends Accepted;
        // Shutdown must reach the control exactly once.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(g_recording->Calls("Shutdown()").size(), std::size_t{1});
    }

    // Twenty documents at pace with image faults, each box held open while the scanner feeds
    // the next two documents, as an operator who takes his time: every item keeps its own MICR
    // line, image files and IQA entries, and its boxes come one at a time, in item order.
    void boxesHeldOpenWhileTheScannerFeeds() {
        const auto files = simscanner::LocateOptionFiles();
        auto generic = [&](const char* s, const char* k, const std::string& v) {
            QVERIFY(platform::WriteProfileString(files.generic, s, k, v));
        };
        auto driver = [&](const char* s, const char* k, const std::string& v) {
            QVERIFY(platform::WriteProfileString(files.driver, s, k, v));
        };
        const fs::path captures = temp_.Path() / "held";
        const fs::path micr = temp_.Path() / "held-micr.txt";
        generic("ZelvarFlex", "SaveImages", "true");
        generic("ZelvarFlex", "CaptureFolder", captures.string());
        generic("ZelvarFlex", "RootFilename", "held");
        driver("ZelvarFlex", "CaptureMICR", "true");
        driver("ZelvarFlex", "CaptureMICRFilename", micr.string());
        // Continuous feeding keeps documents coming while a box is held open, which is what this
        // test depends on.
        driver("ZelvarFlex", "FeedMode", "Feed Continuously");
        driver("Simulator", "HopperDocuments", "20");
        driver("Simulator", "DocsPerMinute", "300");
        driver("Simulator", "IqaDefectPercent", "30");
        driver("Simulator", "OtherStatusPercent", "10");
        driver("Simulator", "Seed", "5");
        driver("Simulator", "ZeroImageEvery", "7");
        driver("Simulator", "CorruptImageEvery", "5");
        // Sequence numbers 21 to 40: item 35 has both faults, seven boxes in all.
        driver("Simulator", "NextSequenceNumber", "21");
        const fs::path iqaLog = temp_.Path() / "Corvellan" / "Logging" / "IQA.log";
        std::error_code error;
        // Only IQA entries written after this offset belong to this run. The error_code overload
        // of file_size does not throw; on failure it returns the all-ones value instead.
        const std::uintmax_t iqaFrom = fs::exists(iqaLog) ? fs::file_size(iqaLog, error) : 0;

        CCaptureDialog dialog(kRecordingClassId);
        RecordingControl* rec = g_recording;
        struct Box {
            std::string text, caption;
            capture::BoxButtons buttons;
            capture::BoxIcon icon;
        };
        std::vector<Box> boxes;
        // open counts boxes currently inside the handler and mostOpen keeps its peak. The handler
        // spins the event loop, so a second box could re-enter it; mostOpen staying 1 proves that
        // boxes never nest.
        int open = 0;
        int mostOpen = 0;
        bool heldLongEnough = true;
        dialog.SetMessageHandler([&](const std::string& text, const std::string& caption,
                                     capture::BoxButtons buttons, capture::BoxIcon icon) {
            boxes.push_back({text, caption, buttons, icon});
            mostOpen = std::max(mostOpen, ++open);
            // Open until two more documents have come, or the run is over.
            const std::size_t numbered = rec->numbered.size();
            // qWaitFor processes events while it polls, so the scanner keeps feeding during the
            // hold; it returns false after 60 s without success, which clears heldLongEnough for
            // good.
            heldLongEnough &= QTest::qWaitFor(
                [&] {
                    // The count is taken when the box opens, so the hold lasts until two further
                    // items are numbered, or until the control leaves feeding at the end of the
                    // hopper.
                    return rec->numbered.size() >= numbered + 2 ||
                           dialog.Control().GetState() != zelvar::state::kFeeding;
                },
                60000);
            --open;
            return capture::BoxResult::Ok;
        });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* start = dialog.findChild<QPushButton*>("startButton");
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 20000);
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(!start->isEnabled());
        // The run is over only when start is back on and no handler call is still holding a box.
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled() && open == 0, 120000);

        QCOMPARE(dialog.Logic().ItemNumber(), 20);
        QCOMPARE(mostOpen, 1);
        QVERIFY(heldLongEnough);
        // The first numbered entry carries sequence 21, the NextSequenceNumber written above.
        QCOMPARE(rec->numbered.at(1).sequence, 21);
        std::vector<std::string> texts;
        for (const Box& box : boxes) {
            texts.push_back(box.text);
            QCOMPARE(box.caption, std::string("ZelvarFlex"));
            QVERIFY(box.buttons == capture::BoxButtons::Ok);
            QVERIFY(box.icon == capture::BoxIcon::Exclamation);
        }
        QCOMPARE(texts.size(), std::size_t{7});
        // Mirrors ZeroImageEvery 7 and CorruptImageEvery 5, so the checker can work out which
        // items should have faults and boxes.
        const runcheck::Faults faults{7, 5};
        const runcheck::Files runFiles{captures, "held", "TIF", micr, iqaLog, iqaFrom};
        // Mismatches compares the recorded control, the saved images, the MICR file, the IQA log
        // from iqaFrom onward and the seven box texts for the 20 items; an empty result means
        // everything matched, otherwise Join makes the failure message.
        const auto wrong = runcheck::Mismatches(*rec, faults, runFiles, 20, texts);
        QVERIFY2(wrong.empty(), runcheck::Join(wrong).c_str());

        // The fault options would otherwise carry over into the tests that follow.
        driver("Simulator", "ZeroImageEvery", "0");
        driver("Simulator", "CorruptImageEvery", "0");
        dialog.close();
        QTRY_VERIFY(!dialog.isVisible());
    }

    // Nothing in the hopper: the window goes back to option changing and can feed again.
    void emptyHopperFeedsAgain() {
        const auto files = simscanner::LocateOptionFiles();
        // These stay false for the later tests, which do not write them again.
        QVERIFY(platform::WriteProfileString(files.generic, "ZelvarFlex", "SaveImages", "false"));
        QVERIFY(platform::WriteProfileString(files.driver, "ZelvarFlex", "CaptureMICR", "false"));
        QVERIFY(platform::WriteProfileString(files.driver, "Simulator", "HopperDocuments", "0"));
        QVERIFY(platform::WriteProfileString(files.driver, "Simulator", "DocsPerMinute", "0"));
        CCaptureDialog dialog(kRecordingClassId);
        dialog.SetMessageHandler([](const std::string&, const std::string&, capture::BoxButtons,
                                    capture::BoxIcon) { return capture::BoxResult::No; });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* start = dialog.findChild<QPushButton*>("startButton");
        auto* stop = dialog.findChild<QPushButton*>("stopButton");
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 20000);
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(!start->isEnabled());
        // Start comes back on although nothing was fed, and the control is again in the
        // options-changeable state.
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 20000);
        QVERIFY(!stop->isEnabled());
        QVERIFY(dialog.findChild<QAction*>("menuStartFeeding")->isEnabled());
        QCOMPARE(dialog.Control().GetState(), int(simscanner::kOptionsChangeable));
        QCOMPARE(dialog.Logic().ItemNumber(), 0);

        // Written between the two runs; the second run counting two items shows that the hopper
        // option is read again when feeding starts.
        QVERIFY(platform::WriteProfileString(files.driver, "Simulator", "HopperDocuments", "2"));
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.findChild<QLineEdit*>("pocketCount")->text(),
                                  QStringLiteral("2"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 20000);
        dialog.close();
        QTRY_VERIFY(!dialog.isVisible());
    }

    // The window has a minimize box and no maximize box; closing while feeding asks with the
    // real box: question icon, the program's name, Yes and No, Yes the default.
    void windowFrameAndTheCloseQuestion() {
        const auto files = simscanner::LocateOptionFiles();
        // 500 documents at 600 a minute keep the control feeding long enough for the close to
        // arrive mid-run.
        QVERIFY(platform::WriteProfileString(files.driver, "Simulator", "HopperDocuments", "500"));
        QVERIFY(platform::WriteProfileString(files.driver, "Simulator", "DocsPerMinute", "600"));
        CCaptureDialog dialog(kRecordingClassId);
        QVERIFY(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(dialog.isSizeGripEnabled());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* start = dialog.findChild<QPushButton*>("startButton");
        auto* stop = dialog.findChild<QPushButton*>("stopButton");
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 20000);
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_VERIFY(stop->isEnabled());

        struct Seen {
            QString title, text;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            QMessageBox::StandardButtons buttons;
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        };
        std::vector<Seen> seen;
        // dialog.close blocks inside the real modal QMessageBox, so a timer is the only way to act
        // on it from here; every 20 ms it looks for an active modal box, records what it shows and
        // clicks No.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                            box->standardButton(box->defaultButton())});
            box->button(QMessageBox::No)->click();
        });
        answer.start(20);
        dialog.close();
        // The timer is stopped only after close returns, which happens once No has dismissed the
        // box.
        answer.stop();
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].title, QStringLiteral("ZelvarFlex"));
        QVERIFY(seen[0].text.startsWith(
            QStringLiteral("Zelvar is not in the correct state to shutdown.")));
        QCOMPARE(seen[0].icon, QMessageBox::Question);
        QCOMPARE(seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(seen[0].defaultButton, QMessageBox::Yes);
        QVERIFY2(dialog.isVisible(), "No keeps the window and the run");
        // Answering No leaves the window open and the control still feeding, in state 5.
        QCOMPARE(dialog.Control().GetState(), 5);

        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 20000);
        dialog.close();
        QTRY_VERIFY(!dialog.isVisible());
    }

    // Escape on a feeding window goes through the same question as the close box: the handler
    // counts Yes/No boxes and answers No.
    void escapeAsksLikeTheCloseBox() {
        const auto files = simscanner::LocateOptionFiles();
        QVERIFY(platform::WriteProfileString(files.driver, "Simulator", "HopperDocuments", "500"));
        QVERIFY(platform::WriteProfileString(files.driver, "Simulator", "DocsPerMinute", "600"));
        QVERIFY(platform::WriteProfileString(files.generic, "ZelvarFlex", "SaveImages", "false"));
        CCaptureDialog dialog(kRecordingClassId);
        int questions = 0;
        dialog.SetMessageHandler(
            [&](const std::string&, const std::string&, capture::BoxButtons b, capture::BoxIcon) {
                questions += b == capture::BoxButtons::YesNo ? 1 : 0;
                return capture::BoxResult::No;
            });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* start = dialog.findChild<QPushButton*>("startButton");
        QTRY_VERIFY(start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_VERIFY(dialog.findChild<QPushButton*>("stopButton")->isEnabled());
        // keyClick delivers the key synchronously, so the question has already been asked and
        // answered when the next line checks the count.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(questions, 1);
        QVERIFY2(dialog.isVisible(), "No keeps the window and the run");
        QCOMPARE(dialog.Control().GetState(), 5);
        QTest::mouseClick(dialog.findChild<QPushButton*>("stopButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), 20000);
        dialog.close();
        QTRY_VERIFY(!dialog.isVisible());
    }

private:
    // Built before any slot runs and shared by all of them; the environment set in initTestCase
    // points into it.
    TempFolder temp_;
};

// Creates the QApplication and runs the slots in declaration order, initTestCase first. The later
// tests depend on that order because option files written earlier stay in effect.
QTEST_MAIN(CaptureWindowTest)
#include "CaptureWindowTest.moc"
