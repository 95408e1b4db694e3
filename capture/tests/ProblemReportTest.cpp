// What cannot be written during a capture is said once, on standard error and in a box that does
// not block, while the capture goes on: the real window on the simulated scanner.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "SimulatedScanner.h"
#include "platform/ObjectNames.h"
#include "platform/ProfileFile.h"
#include "platform/SystemError.h"
#include "testsupport/FileBytes.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/TempFolder.h"
#include "widgets/CCaptureApp.h"
#include "widgets/CCaptureDialog.h"
#include "widgets/ProblemNotice.h"

namespace fs = std::filesystem;

namespace {

// Before any thread starts, the test process moves into a mount namespace of its own, where the
// tests put a small full file system or a read-only one under the programs' folders. Empty when
// it did, else why not.
const std::string g_noPrivateMounts = [] {
    std::string why;
    return testsupport::EnterPrivateMountNamespace(&why) ? std::string() : why;
}();

// Standard error of this process, kept in a file while it lives.
class CapturedStderr {
public:
    explicit CapturedStderr(const fs::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() { Restore(); }
    std::string Text() {
        Restore();
        return FileBytes(file_);
    }

private:
    void Restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }
    fs::path file_;
    int saved_ = -1;
};

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

int Occurrences(const QStringList& lines, const QString& what) {
    int n = 0;
    for (const QString& line : lines) {
        n += line.contains(what) ? 1 : 0;
    }
    return n;
}

}  // namespace

class ProblemReportTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        UsePrivateIpcNamespace();
        ::setenv("CHECKSUITE_APPDATA", temp_.Path().c_str(), 1);
        ::setenv("ZELVARSIM_INSTALL_DIR", (temp_.Path() / "not-installed").c_str(), 1);
        QVERIFY(CCaptureApp::DefaultControlClassId() != nullptr);
        const auto files = simscanner::LocateOptionFiles();
        for (const auto& [key, value] :
             {std::pair{"HopperDocuments", "20"}, std::pair{"DocsPerMinute", "0"},
              std::pair{"IqaDefectPercent", "50"}, std::pair{"Seed", "5"}}) {
            QVERIFY(platform::WriteProfileString(files.driver, "Simulator", key, value));
        }
        QVERIFY(platform::WriteProfileString(files.generic, "ZelvarFlex", "SaveImages", "false"));
    }

    void init() { platform::ForgetReportsMade(); }

    // Both log files on a full disk and both live channels squatted: four reports, each once,
    // however many entries the run logs, and all twenty items go through.
    void logsThatCannotBeWrittenAreSaidOnceAndTheCaptureGoesOn() {
        if (!g_noPrivateMounts.empty()) {
            QSKIP(("no mount namespace of the test's own: " + g_noPrivateMounts).c_str());
        }
        const fs::path logging = temp_.Path() / "Corvellan" / "Logging";
        fs::create_directories(logging);
        std::string why;
        QVERIFY2(testsupport::MountTmpfs(logging, "size=64k,mode=0755", &why), why.c_str());
        QVERIFY(testsupport::FillUp(logging / "filler"));
        // Another user's channel (or one anyone may write) must never be written into. Its
        // maker keeps it open (one nobody has open would be made again).
        std::vector<fs::path> planted;
        std::vector<int> kept;
        for (const char* channel : {"ZelvarLog", "IQALog"}) {
            planted.push_back(
                fs::path(platform::kObjectFolder) /
                platform::ObjectFileName(channel, platform::ObjectKind::SharedMemory));
            const int fd = ::open(planted.back().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            QVERIFY(fd >= 0);
            QCOMPARE(::fchmod(fd, 0666), 0);
            QCOMPARE(::write(fd, "planted", 7), 7);
            struct flock user {};
            user.l_type = F_RDLCK;
            user.l_start = platform::kPresenceByte;
            user.l_len = 1;
            QCOMPARE(::fcntl(fd, F_OFD_SETLK, &user), 0);
            kept.push_back(fd);
        }

        CapturedStderr errors(temp_.Path() / "stderr.txt");
        ProblemNotice notice;
        RunTwentyItems(notice);

        const QString zelvar = QString::fromStdString("Cannot write the log file " +
                                                      (logging / "Zelvar.log").string() + ": " +
                                                      platform::SystemErrorText(ENOSPC));
        const QString iqa =
            QString::fromStdString("Cannot write the log file " + (logging / "IQA.log").string() +
                                   ": " + platform::SystemErrorText(ENOSPC));
        QCOMPARE(Occurrences(notice.Shown(), zelvar), 1);
        QCOMPARE(Occurrences(notice.Shown(), iqa), 1);
        for (std::size_t i = 0; i < planted.size(); ++i) {
            const QString channel = i == 0 ? "ZelvarLog" : "IQALog";
            const QString refused = "Cannot open the live log channel " + channel +
                                    ": shared object " + QString::fromStdString(planted[i]) +
                                    " refused, owner ";
            QCOMPARE(Occurrences(notice.Shown(), refused), 1);
            QVERIFY(Occurrences(notice.Shown(), "mode 0666: other users may write to it") >= 1);
            QCOMPARE(FileBytes(planted[i]), std::string("planted"));
            fs::remove(planted[i]);
            ::close(kept[i]);
        }
        QCOMPARE(notice.Shown().size(), 4);
        // Standard error says the same, once each.
        const std::string said = errors.Text();
        for (const QString& line : notice.Shown()) {
            QCOMPARE(Occurrences(said, line.toStdString() + "\n"), 1);
        }
        QVERIFY2(testsupport::Unmount(logging, &why), why.c_str());
    }

    // Options the window writes when feeding starts cannot be saved (the folder is read-only):
    // said once for each file, and the run goes on with the options as they were.
    void anOptionFileThatCannotBeSavedIsSaidOnce() {
        if (!g_noPrivateMounts.empty()) {
            QSKIP(("no mount namespace of the test's own: " + g_noPrivateMounts).c_str());
        }
        const auto files = simscanner::LocateOptionFiles();
        // The files read as before, but no new copy can be made beside them.
        const fs::path folder = files.driver.parent_path();
        std::string why;
        QVERIFY2(testsupport::MakeReadOnly(folder, &why), why.c_str());

        CapturedStderr errors(temp_.Path() / "stderr-options.txt");
        ProblemNotice notice;
        RunTwentyItems(notice);

        // Both files get options when feeding starts; each is said once.
        const std::string said = errors.Text();
        for (const fs::path& file : {files.driver, files.generic}) {
            const QString unsaved =
                QString::fromStdString("Cannot save the option file " + file.string() + ": " +
                                       platform::SystemErrorText(EROFS));
            QCOMPARE(Occurrences(notice.Shown(), unsaved), 1);
            QCOMPARE(Occurrences(said, unsaved.toStdString() + "\n"), 1);
        }
        QCOMPARE(notice.Shown().size(), 2);
        QVERIFY2(testsupport::Unmount(folder, &why), why.c_str());
    }

private:
    // Starts the window with the notice over it, feeds the hopper's twenty items and closes.
    void RunTwentyItems(ProblemNotice& notice) {
        CCaptureDialog dialog(CCaptureApp::DefaultControlClassId());
        notice.SetWindow(&dialog);
        int boxes = 0;
        dialog.SetMessageHandler(
            [&](const std::string&, const std::string&, capture::BoxButtons, capture::BoxIcon) {
                ++boxes;
                return capture::BoxResult::No;
            });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* start = dialog.findChild<QPushButton*>("startButton");
        QTRY_VERIFY(start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.findChild<QLineEdit*>("pocketCount")->text(),
                                  QStringLiteral("20"), 60000);
        QCOMPARE(dialog.findChild<QLineEdit*>("itemNumber")->text(), QStringLiteral("20"));
        QTRY_VERIFY(start->isEnabled());
        QCOMPARE(boxes, 0);
        // What was reported is in one box over the window, which blocks nothing.
        QVERIFY(!notice.Shown().isEmpty());
        QVERIFY(notice.Box() != nullptr);
        QVERIFY(notice.Box()->isVisible());
        QCOMPARE(notice.Box()->windowModality(), Qt::NonModal);
        QCOMPARE(notice.Box()->parentWidget(), &dialog);
        QCOMPARE(notice.Box()->text(), notice.Shown().join(QLatin1Char('\n')));
        dialog.close();
        QTRY_VERIFY(!dialog.isVisible());
        QCoreApplication::processEvents();
    }

    TempFolder temp_;
};

QTEST_MAIN(ProblemReportTest)
#include "ProblemReportTest.moc"
