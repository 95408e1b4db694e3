// The viewer's windows, driven through the real main window on the offscreen platform. Every box
// and dialog is answered by a scripted host, so nothing waits for a person.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "CAboutDlg.h"
#include "CEntryDetailsDlg.h"
#include "CFindDlg.h"
#include "CLogGridView.h"
#include "CPreferencesDlg.h"
#include "CSendMessageDlg.h"
#include "CSplashDlg.h"
#include "CViewerApp.h"
#include "LogGridModel.h"
#include "Logging/SharedMemLog.h"
#include "ViewerIds.h"
#include "ViewerTestSupport.h"
#include "platform/SystemError.h"

using namespace scentra;
using namespace scentra::test;

namespace {

constexpr const char* kStaticPreferences = "[LogFile]\nAccessType=Static\n";

void Click(CLogViewerDlg& window, int id) {
    if (auto* button = qobject_cast<QAbstractButton*>(window.Control(id))) {
        button->click();
    } else if (QAction* action = window.Action(id)) {
        action->trigger();
    }
}

// A Find dialog answer: the text and options typed, then "Find Next" (or "Cancel").
ScriptedHost::DialogHandler FindAnswer(const QString& text, bool wholeWord, bool matchCase,
                                       bool ok = true) {
    return [=](QDialog& dialog) {
        auto& find = dynamic_cast<CFindDlg&>(dialog);
        if (find.WholeWordBox()->isChecked() != wholeWord) {
            find.WholeWordBox()->click();
        }
        if (find.MatchCaseBox()->isChecked() != matchCase) {
            find.MatchCaseBox()->click();
        }
        find.TextBox()->setEditText(text);
        (ok ? find.FindNextButton() : find.CancelButton())->click();
        return dialog.result();
    };
}

QString FindMessage(const QString& text) {
    return QStringLiteral("Search text \"%1\" not found").arg(text);
}

// Calls `act` once, at the `tick`-th tick of the window's timer `id`, after that tick's slice.
QMetaObject::Connection AtTick(CLogViewerDlg& window, int id, int tick, std::function<void()> act) {
    auto ticks = std::make_shared<int>(0);
    return QObject::connect(window.Timer(id), &QTimer::timeout, &window,
                            [ticks, tick, act = std::move(act)] {
                                if (++*ticks == tick) {
                                    act();
                                }
                            });
}

bool SliceTimersIdle(CLogViewerDlg& window) {
    for (int id : {kFillTimer, kFilterTimer, kSearchTimer, kLoadTimer}) {
        if (window.Timer(id)->isActive()) {
            return false;
        }
    }
    return true;
}

// A window with the slice budget at 0 (a few dozen rows a slice), started and left idle.
std::unique_ptr<CLogViewerDlg> SlicedWindow(ScriptedHost& host) {
    auto window = std::make_unique<CLogViewerDlg>(host);
    window->Logic().SetSliceBudget(std::chrono::nanoseconds(0));
    window->Logic().SetGrowthReads(false);  // a refresh reads the file whole
    window->Initialize();
    window->show();
    WaitNotBusy(*window);
    return window;
}

void DoubleClickTimestampHeader(CLogViewerDlg& window) {
    QHeaderView* header = window.Grid()->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(1) + 10, header->height() / 2);
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, at);
}

const std::string kCompletePreferences =
    "[RequiredUserPreferences]\nHaveBeenSet=true\n"
    "[DefaultCompanyName]\nCompanyName=First Bank\n"
    "[DefaultToEmail]\nToEmail=support@example.com\n"
    "[DefaultReplyToEmail]\nReplyToEmail=operator@example.org\n"
    "[DefaultSMTPServer]\nSMTPServer=127.0.0.1\n";

}  // namespace

class ViewerWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startsWithNoLogWhenThereIsNone();
    void startsOnAFileAndFillsNewestFirst();
    void fillStopsAtAMalformedEntry();
    void startsOnlyOnTheIqaLogWhenOnlyItExists();
    void switchesBetweenTheTwoLogs();
    void liveChannelEndToEnd();
    void filterPassesHideOnlyTheirSource();
    void refreshKeepsEachUncheckedSourceHidden();
    void oldestEntryWithAShortTimestampIsARow();
    void sortToggleOnTheTimestampHeader();
    void searchFindsSelectsAndScrolls();
    void searchRules();
    void searchSkipsHiddenRowsAndFindNextStartsAtSelection();
    void findHistoryAndCancelKeepsOptions();
    void findDialogSearchesOnTheFirstEnter();
    void refreshDuringFindNextLetsTheSearchGoOn();
    void stopBetweenSlices();
    void largeLogLoadsInSlices();
    void readThatFailsOrIsStoppedKeepsWhatWasShown();
    void openLogAndUnreadableFile();
    void saveLogAsStaticAndDynamic();
    void saveLogAsNeverWritesThroughALinkInASharedFolder();
    void closeLogAsks();
    void autoRefreshReloadsButNotDuringDialogs();
    void preferencesDialogAndGate();
    void sendLogThroughAiosmtpd();
    void sendLogFailuresStayOpen();
    void sendLogSaysWhenTheLiveEntriesCannotBeWritten();
    void preferencesOkKeepsAHandWrittenAccessType();
    void detailsDialogNamesTheSource();
    void aboutBoxShowsTheVersion();
    void layoutFollowsTheWindowSize();
    void gridPlacesRowsAcrossHiddenOnes();
    void splashClosesItself();
    void socketsFailureEndsBeforeAnyWindow();
    // Long work and the window's states after each ending.
    void loadThatCannotStartEndsTheWorkUnderWay();
    void sortDuringASlicedRefreshKeepsTheRead();
    void findAfterAFailedOpenKeepsTheStateTheOpenLeft();
    void fifoAtALogsNameNeverHoldsUpTheWindow();
    void readFailingInItsFirstSliceKeepsNoSecondRing();
    void kindSwitchDuringASlicedReadThenStopShowsNoLog();
    void findNextThatStopEndedStaysEnded();
    void liveRefreshWhileTheWriterKeepsEveryEntryChangingKeepsTheLog();
    void liveSnapshotWaitsForTheSemaphoreWithoutHoldingTheWindow();
    // A refresh of a file that grew: the grid a whole read gives.
    void refreshOfAGrownFileLeavesTheGridOfAWholeRead_data();
    void refreshOfAGrownFileLeavesTheGridOfAWholeRead();
    // The grid for keyboard users and screen readers.
    void gridKeysMoveBetweenColumnsAndCopy();
    void gridReadsAsATableToScreenReaders();
};

void ViewerWindowTest::initTestCase() {
    // A server that has already gone must not end the test run when it is told to stop.
    std::signal(SIGPIPE, SIG_IGN);
}

void ViewerWindowTest::startsWithNoLogWhenThereIsNone() {
    ViewerFolder folder;
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;

    QCOMPARE(host.dialogTitles.size(), std::size_t{1});  // the splash came first
    QCOMPARE(window.windowTitle(), QStringLiteral("Scentra - [No file loaded]"));
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kNoLog);
    QCOMPARE(window.Model()->rowCount(), 0);
    for (int id : {kOpenLogCommand, kExitCommand, kPreferencesCommand, kRefreshButton,
                   kAutoRefreshBox, kSwitchKindButton, kAboutCommand}) {
        QVERIFY2(Enabled(window, id), qPrintable(QString::number(id)));
    }
    for (int id : {kSource1Box, kSource2Box, kSource3Box, kClearButton, kFindButton,
                   kFindNextButton, kFindNextCommand, kStopButton, kCloseLogCommand,
                   kSaveLogAsCommand, kSendLogCommand, kFindInLogCommand}) {
        QVERIFY2(!Enabled(window, id), qPrintable(QString::number(id)));
    }
    QVERIFY(!window.Timer(kRefreshTimer)->isActive());
    // The empty grid's header spans its width: the description takes what the timestamp leaves,
    // though no fill came after the window was shown.
    const QHeaderView* header = window.Grid()->horizontalHeader();
    QCOMPARE(header->sectionSize(1) + header->sectionSize(3), window.Grid()->viewport()->width());
}

void ViewerWindowTest::startsOnAFileAndFillsNewestFirst() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    folder.WriteLog("Zelvar.log", Entries(120));
    ScriptedHost host;
    auto window = std::make_unique<CLogViewerDlg>(host);
    QAbstractItemModelTester tester(window->Model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    window->Initialize();
    window->show();
    QVERIFY(WaitNotBusy(*window));

    QCOMPARE(window->windowTitle(), QStringLiteral("Scentra - [Zelvar.log]"));
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
    QCOMPARE(window->Model()->rowCount(), 120);
    QCOMPARE(CellText(*window, 1, 3), QStringLiteral("entry 120"));
    QCOMPARE(CellText(*window, 1, 0), QStringLiteral("120"));
    QCOMPARE(CellText(*window, 120, 3), QStringLiteral("entry 1"));
    QCOMPARE(CellText(*window, 1, 1), QStringLiteral("08:00:00.120"));
    // 120 rows: a range of 0 to 2, stepped twice, back to 0 at the end
    QCOMPARE(window->ProgressHigh(), 2);
    QCOMPARE(window->ProgressPeak(), 2);
    QCOMPARE(window->ProgressPosition(), 0);
    QVERIFY(!Enabled(*window, kClearButton));  // "Static" access
    QVERIFY(Enabled(*window, kFindButton));
    QVERIFY(!Enabled(*window, kFindNextButton));
    QVERIFY(!Enabled(*window, kSendLogCommand));        // the preferences are not set
    QCOMPARE(window->Grid()->currentIndex().row(), 0);  // row 1 selected
}

void ViewerWindowTest::fillStopsAtAMalformedEntry() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    std::vector<std::string> lines = Entries(12);
    // Only spaces, and the longest line, so its newline is cut off: no timestamp, and the oldest
    // entry is skipped.
    lines.insert(lines.begin(), std::string(200, ' '));
    lines.insert(lines.begin() + 10, "ab 1 short");  // the tenth entry shown would be this
    folder.WriteLog("Zelvar.log", lines);
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    QCOMPARE(viewer.window->Model()->rowCount(), 9);
    QCOMPARE(CellText(*viewer.window, 1, 3), QStringLiteral("entry 9"));
    QCOMPARE(CellText(*viewer.window, 9, 3), QStringLiteral("entry 1"));
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kIdle);
}

void ViewerWindowTest::startsOnlyOnTheIqaLogWhenOnlyItExists() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    folder.WriteLog("IQA.log", Entries(6));
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    QCOMPARE(viewer.Logic().Kind(), LogKind::Iqa);
    QCOMPARE(window.windowTitle(), QStringLiteral("Scentra - [IQA.log]"));
    auto text = [&](int id) {
        if (auto* button = qobject_cast<QAbstractButton*>(window.Control(id))) {
            return button->text();
        }
        return qobject_cast<QLabel*>(window.Control(id))->text();
    };
    QCOMPARE(text(kSwitchKindButton), QStringLiteral("View Zelvar Log"));
    QVERIFY(!Enabled(window, kSwitchKindButton));
    QCOMPARE(text(kSource2Label), QStringLiteral("IQA"));
    QCOMPARE(text(kSource3Label), QStringLiteral("Test"));
    QCOMPARE(text(kSource2Box), QStringLiteral("IQA"));
    QCOMPARE(text(kSource3Box), QStringLiteral("IQA Test"));
    QCOMPARE(window.Model()->rowCount(), 6);
}

void ViewerWindowTest::switchesBetweenTheTwoLogs() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    folder.WriteLog("Zelvar.log", {Entry(1, 3, "driver entry")});
    folder.WriteLog("IQA.log", {Entry(1, 3, "quality test entry"), Entry(2, 2, "module entry")});
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    auto text = [&](int id) {
        if (auto* button = qobject_cast<QAbstractButton*>(window.Control(id))) {
            return button->text();
        }
        return qobject_cast<QLabel*>(window.Control(id))->text();
    };
    QCOMPARE(viewer.Logic().Kind(), LogKind::Zelvar);
    QVERIFY(Enabled(window, kSwitchKindButton));
    const struct {
        LogKind kind;
        const char* title;
        int rows;
        QStringList texts;  // button, label 1033, label 1034, box 1010, box 1011
    } steps[] = {
        {LogKind::Iqa,
         "Scentra - [IQA.log]",
         2,
         {"View Zelvar Log", "IQA", "Test", "IQA", "IQA Test"}},
        {LogKind::Zelvar,
         "Scentra - [Zelvar.log]",
         1,
         {"View IQA Log", "Zelvar", "Driver", "Zelvar", "Transport Driver"}},
    };
    for (const auto& step : steps) {
        Click(window, kSwitchKindButton);
        QVERIFY(WaitNotBusy(window));
        QCOMPARE(viewer.Logic().Kind(), step.kind);
        QCOMPARE(viewer.Logic().AccessType(), std::string("Static"));
        QCOMPARE(window.windowTitle(), QString::fromLatin1(step.title));
        QCOMPARE(window.Model()->rowCount(), step.rows);
        QCOMPARE((QStringList{text(kSwitchKindButton), text(kSource2Label), text(kSource3Label),
                              text(kSource2Box), text(kSource3Box)}),
                 step.texts);
    }
}

void ViewerWindowTest::liveChannelEndToEnd() {
    ViewerFolder folder;  // no preferences: "Dynamic" access
    LiveWriter writer("ZelvarLog");
    QVERIFY(writer.Open());
    QVERIFY(writer.Append(Entry(1, 1, "application entry")));
    QVERIFY(writer.Append(Entry(2, 2, "control entry")));
    QVERIFY(writer.Append(Entry(3, 3, "driver entry")));
    QVERIFY(writer.Append(Entry(4, 7, "entry of no source")));

    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Scentra - [ZelvarLog]"));
    QVERIFY(Enabled(window, kClearButton));
    QCOMPARE(window.Model()->rowCount(), 4);
    QCOMPARE(CellText(window, 1, 3), QStringLiteral("entry of no source"));
    auto tint = [&](int row) {
        return window.Model()->index(row - 1, 3).data(Qt::BackgroundRole).value<QColor>();
    };
    QCOMPARE(tint(1), QColor());  // source 7: the normal background
    QCOMPARE(tint(2), QColor(95, 255, 255));
    QCOMPARE(tint(3), QColor(255, 255, 95));
    QCOMPARE(tint(4), QColor());  // source 1: the normal background

    // New entries arrive with the next refresh.
    QVERIFY(writer.Append(Entry(5, 2, "after the first look")));
    Click(window, kRefreshButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(window.Model()->rowCount(), 5);
    QCOMPARE(CellText(window, 1, 3), QStringLiteral("after the first look"));

    // "Clear" empties the writer's ring; the refresh then finds no entries.
    Click(window, kClearButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(writer.Count(), 0);
    QCOMPARE(window.Model()->rowCount(), 0);
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kNoLog);
    QVERIFY(writer.Append(Entry(6, 3, "first after clearing")));
    Click(window, kRefreshButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(window.Model()->rowCount(), 1);
    QCOMPARE(CellText(window, 1, 3), QStringLiteral("first after clearing"));
}

void ViewerWindowTest::filterPassesHideOnlyTheirSource() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    std::vector<std::string> lines;
    const int sources[] = {1, 2, 3, 7, 1, 2, 3, 1};
    for (int i = 0; i < 8; ++i) {
        lines.push_back(Entry(i + 1, sources[i],
                              "s" + std::to_string(sources[i]) + "#" + std::to_string(i + 1)));
    }
    const auto path = folder.WriteLog("Zelvar.log", lines);
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    using Shown = std::vector<QString>;

    Click(window, kSource1Box);  // uncheck "Application"
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(ShownDescriptions(window), (Shown{"s3#7", "s2#6", "s7#4", "s3#3", "s2#2"}));
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kIdle);

    // A refresh keeps them hidden, and picks up a new entry of that source hidden too.
    lines.push_back(Entry(9, 1, "s1#9"));
    folder.WriteLog(path.string(), lines);
    Click(window, kRefreshButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(window.Model()->rowCount(), 9);
    QCOMPARE(ShownDescriptions(window), (Shown{"s3#7", "s2#6", "s7#4", "s3#3", "s2#2"}));

    Click(window, kSource3Box);  // and "Transport Driver": neither kind after a refresh
    QVERIFY(WaitNotBusy(window));
    Click(window, kRefreshButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(ShownDescriptions(window), (Shown{"s2#6", "s7#4", "s2#2"}));

    Click(window, kSource1Box);  // "Application" back
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(ShownDescriptions(window),
             (Shown{"s1#9", "s1#8", "s2#6", "s1#5", "s7#4", "s2#2", "s1#1"}));

    // Every box unchecked: only the entry of no source is left.
    Click(window, kSource1Box);
    QVERIFY(WaitNotBusy(window));
    Click(window, kSource2Box);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(ShownDescriptions(window), (Shown{"s7#4"}));
}

// A refresh with any one source box unchecked hides that source's rows again, and only those.
void ViewerWindowTest::refreshKeepsEachUncheckedSourceHidden() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    folder.WriteLog("Zelvar.log", Entries(9));  // sources 1, 2, 3, 1, 2, 3, ...
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    const int boxes[] = {kSource1Box, kSource2Box, kSource3Box};
    for (int source = 1; source <= 3; ++source) {
        const int box = boxes[source - 1];
        Click(window, box);  // unchecked
        QVERIFY(WaitNotBusy(window));
        Click(window, kRefreshButton);
        QVERIFY(WaitNotBusy(window));
        QCOMPARE(window.Model()->rowCount(), 9);
        std::vector<QString> expected;
        for (int seq = 9; seq >= 1; --seq) {
            if ((seq - 1) % 3 + 1 != source) {
                expected.push_back(QStringLiteral("entry %1").arg(seq));
            }
        }
        QCOMPARE(ShownDescriptions(window), expected);
        Click(window, box);  // checked again
        QVERIFY(WaitNotBusy(window));
        QCOMPARE(ShownDescriptions(window).size(), std::size_t{9});
    }
}

// The oldest entry is a row when its timestamp has any length (the fill's other entries need a
// well-formed one).
void ViewerWindowTest::oldestEntryWithAShortTimestampIsARow() {
    const struct {
        const char* oldest;
        int rows;
    } cases[] = {
        {"1 2 one character", 4}, {"12 2 two characters", 4}, {"123 2 three characters", 4}};
    for (const auto& c : cases) {
        ViewerFolder folder;
        folder.WritePreferences(kStaticPreferences);
        std::vector<std::string> lines = Entries(3);
        lines.insert(lines.begin(), c.oldest);
        folder.WriteLog("Zelvar.log", lines);
        ScriptedHost host;
        Viewer viewer = StartViewer(host);
        QVERIFY2(viewer.window->Model()->rowCount() == c.rows, c.oldest);
        if (c.rows == 4) {
            const QString oldest = QString::fromLatin1(c.oldest);
            QCOMPARE(CellText(*viewer.window, 4, 1), oldest.section(QLatin1Char(' '), 0, 0));
            QCOMPARE(CellText(*viewer.window, 4, 3), oldest.section(QLatin1Char(' '), 2));
        }
    }
}

void ViewerWindowTest::sortToggleOnTheTimestampHeader() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    folder.WriteLog("Zelvar.log", Entries(30));
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    QHeaderView* header = window.Grid()->horizontalHeader();
    auto doubleClickTimestampHeader = [&] {
        const QPoint at(header->sectionViewportPosition(1) + 10, header->height() / 2);
        QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(WaitNotBusy(window));
    };

    doubleClickTimestampHeader();
    QCOMPARE(CellText(window, 1, 3), QStringLiteral("entry 1"));
    QVERIFY(viewer.Logic().Ascending());
    doubleClickTimestampHeader();
    QCOMPARE(CellText(window, 1, 3), QStringLiteral("entry 30"));

    // With "Application" unchecked the other order still hides exactly its rows.
    Click(window, kSource1Box);
    QVERIFY(WaitNotBusy(window));
    doubleClickTimestampHeader();
    const std::vector<QString> shown = ShownDescriptions(window);
    QCOMPARE(shown.size(), std::size_t{20});
    QCOMPARE(shown.front(), QStringLiteral("entry 2"));
    for (const QString& description : shown) {
        QVERIFY2(description.mid(6).toInt() % 3 != 1, qPrintable(description));
    }
}

void ViewerWindowTest::searchFindsSelectsAndScrolls() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    std::vector<std::string> lines = Entries(200);
    // Rows are newest first: row 5 shows entry 196, row 57 entry 144.
    lines[195] = Entry(196, 2, "Paper jam in the feeder");
    lines[143] = Entry(144, 2, "second jam here");
    folder.WriteLog("Zelvar.log", lines);
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;

    host.dialogs.push_back(FindAnswer("jam", true, true));
    Click(window, kFindButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(viewer.Logic().SelectedRow(), 5);
    QCOMPARE(window.Grid()->currentIndex().row(), 4);
    QCOMPARE(TopRow(window), 1);  // within the first ten rows: the grid stays at its top
    QVERIFY(Enabled(window, kFindNextButton));
    QVERIFY(Enabled(window, kFindNextCommand));
    QVERIFY(host.boxes.empty());

    Click(window, kFindNextButton);  // from row 5 on: row 57, shown ten rows below the top
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(viewer.Logic().SelectedRow(), 57);
    QCOMPARE(TopRow(window), 47);

    Click(window, kFindNextCommand);  // rows 58 to 200: nothing more
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(host.boxes.size(), std::size_t{1});
    QCOMPARE(host.boxes[0].text, FindMessage("jam"));
    QCOMPARE(host.boxes[0].caption, QStringLiteral("Find"));
    QCOMPARE(host.boxes[0].icon, MessageIcon::kQuestion);
    QCOMPARE(TopRow(window), 1);
    QCOMPARE(viewer.Logic().SearchRow(), 0);
    QVERIFY(Enabled(window, kFindNextButton));  // an earlier search found a row

    // After the message, "Find..." with the same text starts again at row 1.
    host.dialogs.push_back(FindAnswer("jam", true, true));
    Click(window, kFindInLogCommand);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(viewer.Logic().SelectedRow(), 5);

    // An empty text: the message with empty quotes, and "Find Next" off.
    host.dialogs.push_back(FindAnswer("", true, true));
    Click(window, kFindButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(host.boxes.back().text, FindMessage(""));
    QVERIFY(!Enabled(window, kFindNextButton));
}

void ViewerWindowTest::searchRules() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    // Newest first: row 1 is the last line.
    folder.WriteLog("Zelvar.log",
                    {Entry(1, 2, "Paper JAM"), Entry(2, 2, "Error reading pocket"),
                     Entry(3, 2, "terror and errors"), Entry(4, 2, "feeder stopped; feed retried"),
                     Entry(5, 2, "timestamp is not searched")});
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    const struct {
        const char* text;
        bool wholeWord;
        bool matchCase;
        int row;  // 0: not found
    } cases[] = {
        {"error", true, false, 4},  // "Error reading": case ignored
        {"error", true, true, 0},   // "errors" and "terror" never match as whole words
        {"error", false, true, 3},  // inside "terror"
        {"feed", true, true, 0},    // only the first occurrence ("feeder") counts
        {"feed", false, true, 2},
        {"jam", false, false, 5},  // "Paper JAM"
        {"jam", false, true, 0},
        {"08:00", false, true, 0},  // the timestamp column is not searched
    };
    for (const auto& c : cases) {
        const std::size_t boxes = host.boxes.size();
        host.dialogs.push_back(FindAnswer(c.text, c.wholeWord, c.matchCase));
        Click(window, kFindButton);
        QVERIFY(WaitNotBusy(window));
        const QString what = QStringLiteral("%1 whole=%2 case=%3")
                                 .arg(QLatin1String(c.text))
                                 .arg(c.wholeWord)
                                 .arg(c.matchCase);
        if (c.row == 0) {
            QVERIFY2(host.boxes.size() == boxes + 1, qPrintable(what));
        } else {
            QVERIFY2(host.boxes.size() == boxes, qPrintable(what));
            QVERIFY2(viewer.Logic().SelectedRow() == c.row, qPrintable(what));
            // the next "Find..." goes on after the row found: begin afresh for the next case
            host.dialogs.push_back(FindAnswer(QStringLiteral("zzz-none"), false, true));
            Click(window, kFindButton);
            QVERIFY(WaitNotBusy(window));
        }
    }
}

void ViewerWindowTest::searchSkipsHiddenRowsAndFindNextStartsAtSelection() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    std::vector<std::string> lines = Entries(60);
    lines[59] = Entry(60, 1, "marker application");  // row 1
    lines[49] = Entry(50, 2, "marker control");      // row 11
    lines[19] = Entry(20, 3, "marker driver");       // row 41
    folder.WriteLog("Zelvar.log", lines);
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;

    Click(window, kSource1Box);
    QVERIFY(WaitNotBusy(window));
    host.dialogs.push_back(FindAnswer("marker", true, true));
    Click(window, kFindButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(viewer.Logic().SelectedRow(), 11);  // row 1 is hidden

    // Find Next goes on after the row selected now, wherever the last search stopped.
    window.Grid()->selectRow(44);  // row 45
    Click(window, kFindNextButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(host.boxes.size(), std::size_t{1});  // nothing after row 45
    window.Grid()->selectRow(20);                 // row 21
    Click(window, kFindNextButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(viewer.Logic().SelectedRow(), 41);
}

void ViewerWindowTest::findHistoryAndCancelKeepsOptions() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    folder.WriteLog("Zelvar.log", Entries(10));
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;

    for (const char* text : {"jam", "feed", "jam"}) {
        host.dialogs.push_back(FindAnswer(text, true, true));
        Click(window, kFindButton);
        QVERIFY(WaitNotBusy(window));
    }
    QCOMPARE(window.FindDialog().History().Entries(), (std::vector<std::string>{"jam", "feed"}));
    QStringList items;
    host.dialogs.push_back([&](QDialog& dialog) {
        auto& find = dynamic_cast<CFindDlg&>(dialog);
        for (int i = 0; i < find.TextBox()->count(); ++i) {
            items << find.TextBox()->itemText(i);
        }
        find.MatchCaseBox()->click();  // counts even though the dialog is cancelled
        find.TextBox()->setEditText(QStringLiteral("typed then cancelled"));
        find.CancelButton()->click();
        return dialog.result();
    });
    const std::size_t boxes = host.boxes.size();
    Click(window, kFindButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(items, (QStringList{"jam", "feed"}));
    QCOMPARE(viewer.Logic().SearchText(), std::string("jam"));
    QCOMPARE(host.boxes.size(), boxes);  // no search ran
    // The option changed before Cancel holds: the next Find dialog opens with it.
    bool matchCaseShown = true;
    host.dialogs.push_back([&](QDialog& dialog) {
        auto& find = dynamic_cast<CFindDlg&>(dialog);
        matchCaseShown = find.MatchCaseBox()->isChecked();
        find.CancelButton()->click();
        return dialog.result();
    });
    Click(window, kFindButton);
    QVERIFY(!matchCaseShown);
}

// The Find dialog opens again on the last text, selected; one Enter, as a user presses it, runs
// "Find Next" (the default button), as it does for a text typed anew.
void ViewerWindowTest::findDialogSearchesOnTheFirstEnter() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    std::vector<std::string> lines = Entries(30);
    lines[25] = Entry(26, 2, "jam in the feeder");  // row 5
    lines[19] = Entry(20, 2, "jam again");          // row 11
    folder.WriteLog("Zelvar.log", lines);
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;

    // The dialog runs for real; keys go where the keyboard focus is once it is up.
    struct Seen {
        bool focusOnText = false;
        QString selected;
    };
    std::vector<Seen> seen;
    auto typeThenEnter = [&](const QString& typed) {
        return [&, typed](QDialog& dialog) {
            auto& find = dynamic_cast<CFindDlg&>(dialog);
            QTimer::singleShot(0, &dialog, [&, typed] {
                QTRY_VERIFY(QApplication::focusWidget() != nullptr &&
                            QApplication::focusWidget()->window() == &dialog);
                QWidget* focus = QApplication::focusWidget();
                // The combo box has the focus and hands keys on to its edit field.
                seen.push_back({focus == find.TextBox() || focus == find.TextBox()->lineEdit(),
                                find.TextBox()->lineEdit()->selectedText()});
                QTest::keyClicks(focus, typed);
                QTest::keyClick(focus, Qt::Key_Return);
            });
            // An Enter that did nothing leaves the dialog open: it is closed after a while.
            QTimer::singleShot(5000, &dialog, &QDialog::reject);
            return dialog.exec();
        };
    };
    host.dialogs.push_back(typeThenEnter(QStringLiteral("jam")));
    Click(window, kFindButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(viewer.Logic().SelectedRow(), 5);

    host.dialogs.push_back(typeThenEnter(QString()));  // opens on "jam": just Enter
    Click(window, kFindButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(seen.size(), std::size_t{2});
    QVERIFY(seen[0].focusOnText);
    QVERIFY(seen[1].focusOnText);
    QCOMPARE(seen[1].selected, QStringLiteral("jam"));
    QCOMPARE(viewer.Logic().SelectedRow(), 11);  // searched on after row 5
    QVERIFY(host.boxes.empty());
}

// Auto refresh keeps running during a search started by "Find Next". A refresh in the middle of
// one refills the grid; the search then goes on over the rows the grid has now, and ends with
// "found" or "not found" as any search does.
// A refresh in the middle of a search started by "Find Next": the search goes on once the refresh's
// work is done, over the rows the grid has then. With a source box unchecked that work ends with
// a filter pass, after which the search goes on just the same.
void ViewerWindowTest::refreshDuringFindNextLetsTheSearchGoOn() {
    enum class After { kNeedleStays, kNeedleGone, kLogGone };
    for (const bool allSourcesShown : {true, false})
        for (const After after : {After::kNeedleStays, After::kNeedleGone, After::kLogGone}) {
            ViewerFolder folder;
            folder.WritePreferences(
                std::string(kStaticPreferences) +
                "[AutoRefresh]\nEnabled=true\n[RefreshInterval]\nInterval=3600\n");
            const int total = 4000;
            std::vector<std::string> lines = Entries(total);
            lines[0] = Entry(1, 2, "the needle, oldest of all");  // the last row
            const auto path = folder.WriteLog("Zelvar.log", lines);
            ScriptedHost host;
            auto window = std::make_unique<CLogViewerDlg>(host);
            window->Logic().SetSliceBudget(
                std::chrono::nanoseconds(0));  // a few dozen rows a slice
            window->Initialize();
            window->Logic().SetGrowthReads(false);  // a refresh reads the file whole
            window->show();
            QVERIFY(WaitNotBusy(*window));
            if (!allSourcesShown) {
                Click(*window, kSource3Box);  // the needle is of source 2
                QVERIFY(WaitNotBusy(*window));
            }
            host.dialogs.push_back(FindAnswer("needle", true, true));
            Click(*window, kFindButton);
            QVERIFY(WaitNotBusy(*window));
            QCOMPARE(window->Logic().SelectedRow(), total);

            // Find Next from row 1, chosen as a user does: back to the top, and a click on it.
            window->Grid()->verticalScrollBar()->setValue(0);
            const QRect first = window->Grid()->visualRect(window->Model()->index(0, 3));
            QTest::mouseClick(window->Grid()->viewport(), Qt::LeftButton, {}, first.center());
            QCOMPARE(window->Grid()->currentIndex().row(), 0);
            // A few slices in, the log has grown (or lost the needle, or gone) and the refresh
            // timer fires.
            for (int seq = total + 1; seq <= total + 10; ++seq) {
                lines.push_back(Entry(seq, 1, "newer " + std::to_string(seq)));
            }
            if (after == After::kNeedleGone) {
                lines[0] = Entry(1, 2, "nothing to find here");
            }
            int ticks = 0;
            int refreshesFired = 0;
            const QMetaObject::Connection refresher =
                connect(window->Timer(kSearchTimer), &QTimer::timeout, window.get(), [&] {
                    if (++ticks == 3) {
                        QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kBusy);
                        if (after == After::kLogGone) {
                            std::filesystem::remove(path);
                        } else {
                            folder.WriteLog(path.string(), lines);
                        }
                        window->Timer(kRefreshTimer)->start(0);
                    }
                });
            const QMetaObject::Connection counter =
                connect(window->Timer(kRefreshTimer), &QTimer::timeout, window.get(),
                        [&] { ++refreshesFired; });
            int filterTicks = 0;
            const QMetaObject::Connection filterCounter =
                connect(window->Timer(kFilterTimer), &QTimer::timeout, window.get(),
                        [&] { ++filterTicks; });
            // No refresh may come while the not-found box is up.
            bool refreshTimerDuringBox = true;
            host.onBox = [&](const ScriptedHost::Box&) {
                refreshTimerDuringBox = window->Timer(kRefreshTimer)->isActive();
            };
            Click(*window, kFindNextButton);
            QVERIFY(WaitNotBusy(*window));
            disconnect(refresher);
            disconnect(counter);
            disconnect(filterCounter);
            QVERIFY(ticks >= 3);
            QCOMPARE(refreshesFired, 1);
            QVERIFY(!window->Timer(kSearchTimer)->isActive());
            QVERIFY(window->Timer(kRefreshTimer)->isActive());
            if (after == After::kNeedleStays) {
                QVERIFY(host.boxes.empty());
                QCOMPARE(window->Model()->rowCount(), total + 10);
                QCOMPARE(window->Logic().SelectedRow(), total + 10);
                QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
            } else {
                QCOMPARE(host.boxes.size(), std::size_t{1});
                QCOMPARE(host.boxes[0].text, FindMessage("needle"));
                QVERIFY(!refreshTimerDuringBox);
                QCOMPARE(window->Logic().SearchRow(), 0);
            }
            if (after == After::kNeedleGone) {
                QCOMPARE(window->Model()->rowCount(), total + 10);
                QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
            } else if (after == After::kLogGone) {
                // The refresh found no log: the search ends with its message, in the no-log state.
                QCOMPARE(window->Model()->rowCount(), 0);
                QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kNoLog);
                QCOMPARE(window->windowTitle(), QStringLiteral("Scentra - [No file loaded]"));
                QVERIFY(!Enabled(*window, kFindButton));
            }
            if (!allSourcesShown && after != After::kLogGone) {
                QVERIFY(filterTicks > 0);  // the refresh's fill ended with a filter pass
                QCOMPARE(ShownDescriptions(*window).size(), std::size_t{total + 10 - total / 3});
            }
        }
}

void ViewerWindowTest::stopBetweenSlices() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    const int total = 3000;
    folder.WriteLog("Zelvar.log", Entries(total));
    ScriptedHost host;
    auto window = std::make_unique<CLogViewerDlg>(host);
    window->Logic().SetSliceBudget(std::chrono::nanoseconds(0));  // a few dozen rows a slice
    // "Stop" is pressed right after the first slice of the fill.
    QMetaObject::Connection stopper = connect(window->Timer(kFillTimer), &QTimer::timeout,
                                              window.get(), [&] { Click(*window, kStopButton); });
    window->Logic().SetGrowthReads(false);  // a refresh reads the file whole
    window->Initialize();
    window->show();
    QVERIFY(WaitNotBusy(*window));
    disconnect(stopper);
    const int rows = window->Model()->rowCount();
    QVERIFY2(rows > 0 && rows < total, qPrintable(QString::number(rows)));
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
    QCOMPARE(window->StatusText(), QString());
    QVERIFY(!Enabled(*window, kStopButton));

    // "Stop" after the grid has taken all the rows but before the end of the fill: they stay.
    bool stopped = false;
    stopper = connect(window->Timer(kFillTimer), &QTimer::timeout, window.get(), [&] {
        if (window->Model()->rowCount() == total &&
            window->Logic().State() == LogViewerLogic::WindowState::kBusy) {
            Click(*window, kStopButton);
            stopped = true;
        }
    });
    Click(*window, kRefreshButton);
    QVERIFY(WaitNotBusy(*window));
    disconnect(stopper);
    QVERIFY(stopped);
    QCOMPARE(window->Model()->rowCount(), total);
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
    QVERIFY(!window->Timer(kFillTimer)->isActive());

    // A filter pass stopped between slices leaves some rows of its source as they were.
    Click(*window, kRefreshButton);
    QVERIFY(WaitNotBusy(*window));
    QCOMPARE(window->Model()->rowCount(), total);
    stopper = connect(window->Timer(kFilterTimer), &QTimer::timeout, window.get(),
                      [&] { Click(*window, kStopButton); });
    Click(*window, kSource2Box);
    QVERIFY(WaitNotBusy(*window));
    disconnect(stopper);
    int hidden = 0;
    for (int row = 1; row <= total; ++row) {
        hidden += RowHidden(*window, row) ? 1 : 0;
    }
    QVERIFY2(hidden > 0 && hidden < total / 3, qPrintable(QString::number(hidden)));

    // A search stopped between slices keeps the row it had come to.
    Click(*window, kSource2Box);
    QVERIFY(WaitNotBusy(*window));
    stopper = connect(window->Timer(kSearchTimer), &QTimer::timeout, window.get(),
                      [&] { Click(*window, kStopButton); });
    host.dialogs.push_back(FindAnswer("nowhere", true, true));
    Click(*window, kFindButton);
    QVERIFY(WaitNotBusy(*window));
    disconnect(stopper);
    QVERIFY(host.boxes.empty());
    const int searchRow = window->Logic().SearchRow();
    QVERIFY2(searchRow > 1 && searchRow < total, qPrintable(QString::number(searchRow)));
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
}

void ViewerWindowTest::largeLogLoadsInSlices() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    const int total = 5000;
    folder.WriteLog("Zelvar.log", Entries(total));
    ScriptedHost host;
    auto window = std::make_unique<CLogViewerDlg>(host);
    window->Logic().SetSliceBudget(std::chrono::nanoseconds(0));
    window->Logic().SetGrowthReads(false);  // a refresh reads the file whole
    // The window keeps handling events while the file is read: count the load's slices.
    int loadSlices = 0;
    connect(window->Timer(kLoadTimer), &QTimer::timeout, window.get(), [&] { ++loadSlices; });
    window->Initialize();
    window->show();
    QVERIFY(WaitNotBusy(*window));
    QVERIFY2(loadSlices >= 2, qPrintable(QString::number(loadSlices)));
    QCOMPARE(window->Model()->rowCount(), total);

    // "Stop" while the file is being read: the log shown stays, and the window is idle again.
    folder.WriteLog("Zelvar.log", Entries(total + 100));
    QMetaObject::Connection stopper = connect(window->Timer(kLoadTimer), &QTimer::timeout,
                                              window.get(), [&] { Click(*window, kStopButton); });
    Click(*window, kRefreshButton);
    QVERIFY(WaitNotBusy(*window));
    disconnect(stopper);
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
    QCOMPARE(window->Model()->rowCount(), total);
    QCOMPARE(CellText(*window, 1, 3), QStringLiteral("entry 5000"));
    QCOMPARE(window->Logic().Log().Count(), total);
    QVERIFY(window->Logic().LogLoaded());
    QCOMPARE(window->windowTitle(), QStringLiteral("Scentra - [Zelvar.log]"));
    QVERIFY(!Enabled(*window, kStopButton));
    QVERIFY(Enabled(*window, kFindButton));
    Click(*window, kRefreshButton);  // and a later refresh reads the file
    QVERIFY(WaitNotBusy(*window));
    QCOMPARE(window->Model()->rowCount(), total + 100);
}

namespace {

std::vector<std::string> HeldEntries(const LocalLog& log) {
    std::vector<std::string> entries;
    for (int i = 0; i < log.Count(); ++i) {
        entries.emplace_back(log.EntryAt(i));
    }
    return entries;
}

// Reads of at most 4 KB, the `failAt`-th of them failing (none with 0).
TextModeReader::ReadFunction FailingRead(int& reads, const int& failAt) {
    return [&reads, &failAt](int fd, void* buffer, std::size_t size) -> ssize_t {
        if (++reads == failAt) {
            errno = EIO;
            return -1;
        }
        return ::read(fd, buffer, std::min<std::size_t>(size, 4096));
    };
}

}  // namespace

// A read in slices that fails or is stopped leaves the window as the commands say for a load that
// fails, and the log ring as it was.
void ViewerWindowTest::readThatFailsOrIsStoppedKeepsWhatWasShown() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    const int total = 3000;
    folder.WriteLog("Zelvar.log", Entries(total));
    const auto big = folder.WriteLog((folder.Root() / "big.log").string(), Entries(5000));
    ScriptedHost host;
    auto window = std::make_unique<CLogViewerDlg>(host);
    window->Logic().SetSliceBudget(std::chrono::nanoseconds(0));
    window->Logic().SetGrowthReads(false);  // a refresh reads the file whole
    window->Initialize();
    window->show();
    QVERIFY(WaitNotBusy(*window));
    QCOMPARE(window->Model()->rowCount(), total);
    const std::vector<std::string> shown = HeldEntries(window->Logic().Log());

    // A refresh whose read of the (changed) file fails, at each of its reads in turn until one
    // gets through: the no-log state, and the ring still holds the entries it had.
    folder.WriteLog("Zelvar.log", Entries(total + 500));
    int reads = 0;
    int failAt = 1;
    window->Logic().FileLoader().SetReadFunction(FailingRead(reads, failAt));
    for (; failAt < 200; ++failAt) {
        reads = 0;
        Click(*window, kRefreshButton);
        QVERIFY(WaitNotBusy(*window));
        if (window->Model()->rowCount() == total + 500) {
            break;
        }
        QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kNoLog);
        QCOMPARE(window->windowTitle(), QStringLiteral("Scentra - [No file loaded]"));
        QVERIFY(!window->Logic().LogLoaded());
        QVERIFY(HeldEntries(window->Logic().Log()) == shown);
    }
    QVERIFY2(failAt > 20 && failAt < 200, qPrintable(QString::number(failAt)));
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
    failAt = 0;

    // "Stop" while "Open Log..." reads a file: an open that failed. The grid keeps only its
    // header, the title names the chosen file, the window stays idle, "&Close Log" enabled.
    QMetaObject::Connection stopper = connect(window->Timer(kLoadTimer), &QTimer::timeout,
                                              window.get(), [&] { Click(*window, kStopButton); });
    host.files.push_back(QString::fromStdString(big.string()));
    Click(*window, kOpenLogCommand);
    QVERIFY(WaitNotBusy(*window));
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
    QCOMPARE(window->Model()->rowCount(), 0);
    QCOMPARE(window->windowTitle(), QStringLiteral("Scentra - [big.log]"));
    QVERIFY(!window->Logic().LogLoaded());
    QVERIFY(Enabled(*window, kCloseLogCommand));
    QVERIFY(Enabled(*window, kRefreshButton));
    QVERIFY(!Enabled(*window, kStopButton));

    // The same from the no-log state: it stays, with "&Close Log" enabled by the open.
    host.answers.push_back(MessageAnswer::kYes);
    Click(*window, kCloseLogCommand);
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kNoLog);
    host.files.push_back(QString::fromStdString(big.string()));
    Click(*window, kOpenLogCommand);
    QVERIFY(WaitNotBusy(*window));
    disconnect(stopper);
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kNoLog);
    QCOMPARE(window->windowTitle(), QStringLiteral("Scentra - [big.log]"));
    QVERIFY(Enabled(*window, kCloseLogCommand));
    QVERIFY(!Enabled(*window, kSaveLogAsCommand));
    QVERIFY(!Enabled(*window, kStopButton));
    QVERIFY(Enabled(*window, kOpenLogCommand));

    // And an open whose read fails after its first slices, from the no-log state.
    reads = 0;
    failAt = 3;
    host.files.push_back(QString::fromStdString(big.string()));
    Click(*window, kOpenLogCommand);
    QVERIFY(WaitNotBusy(*window));
    QVERIFY(reads >= 3);
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kNoLog);
    QCOMPARE(window->windowTitle(), QStringLiteral("Scentra - [big.log]"));
    QVERIFY(Enabled(*window, kCloseLogCommand));
    QVERIFY(!Enabled(*window, kStopButton));
    failAt = 0;

    // "Stop" while a refresh from the no-log state reads: no log still, and the same title.
    stopper = connect(window->Timer(kLoadTimer), &QTimer::timeout, window.get(),
                      [&] { Click(*window, kStopButton); });
    Click(*window, kRefreshButton);
    QVERIFY(WaitNotBusy(*window));
    disconnect(stopper);
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kNoLog);
    QCOMPARE(window->windowTitle(), QStringLiteral("Scentra - [big.log]"));
    QVERIFY(!Enabled(*window, kStopButton));
    QVERIFY(Enabled(*window, kRefreshButton));
    Click(*window, kRefreshButton);
    QVERIFY(WaitNotBusy(*window));
    QCOMPARE(window->Model()->rowCount(), 5000);
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
}

void ViewerWindowTest::openLogAndUnreadableFile() {
    ViewerFolder folder;  // "Dynamic" access and no channel: no log at start
    const auto other = folder.WriteLog((folder.Root() / "other.log").string(), Entries(7));
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;

    host.files.push_back(QString::fromStdString(other.string()));
    Click(window, kOpenLogCommand);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(host.fileFilters.back(), QStringLiteral("Zelvar Log Files (*.log);;All Files (*)"));
    QCOMPARE(host.fileInitialPaths.back(),
             QString::fromStdString((folder.Logging() / "Zelvar.log").string()));
    QCOMPARE(window.windowTitle(), QStringLiteral("Scentra - [other.log]"));
    QCOMPARE(window.Model()->rowCount(), 7);
    QCOMPARE(viewer.Logic().AccessType(), std::string("Static"));
    QCOMPARE(folder.Preference("LogFile", "AccessType"), std::string("Static"));
    QCOMPARE(folder.Preference("LastAccessedLogFile", "FileName"), other.string());
    QVERIFY(!Enabled(window, kClearButton));

    // A file that cannot be read: an empty grid titled with its name.
    const auto missing = folder.Root() / "missing.log";
    host.files.push_back(QString::fromStdString(missing.string()));
    Click(window, kOpenLogCommand);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(window.windowTitle(), QStringLiteral("Scentra - [missing.log]"));
    QCOMPARE(window.Model()->rowCount(), 0);
    QVERIFY(!viewer.Logic().LogLoaded());

    // A cancelled dialog changes nothing but the access type in memory.
    Click(window, kOpenLogCommand);
    QCOMPARE(window.windowTitle(), QStringLiteral("Scentra - [missing.log]"));
}

void ViewerWindowTest::saveLogAsStaticAndDynamic() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    const auto shown = folder.WriteLog("Zelvar.log", Entries(5));
    ScriptedHost host;
    {
        Viewer viewer = StartViewer(host);
        const auto copy = folder.Root() / "copy.log";
        host.files.push_back(QString::fromStdString(copy.string()));
        Click(*viewer.window, kSaveLogAsCommand);
        QCOMPARE(FileBytes(copy), FileBytes(shown));
        QCOMPARE(viewer.window->windowTitle(), QStringLiteral("Scentra - [copy.log]"));
        QCOMPARE(folder.Preference("LastAccessedLogFile", "FileName"), copy.string());
    }

    folder.WritePreferences("[LogFile]\nAccessType=Dynamic\n");
    LiveWriter writer("ZelvarLog");
    QVERIFY(writer.Append(Entry(1, 2, "first")));
    QVERIFY(writer.Append(Entry(2, 3, "second")));
    Viewer viewer = StartViewer(host);
    const auto saved = folder.Root() / "live.log";
    host.files.push_back(QString::fromStdString(saved.string()));
    Click(*viewer.window, kSaveLogAsCommand);
    QCOMPARE(FileBytes(saved),
             Entry(1, 2, "first") + "\r\n" + Entry(2, 3, "second") + "\r\n");  // oldest first
    QCOMPARE(viewer.window->windowTitle(), QStringLiteral("Scentra - [ZelvarLog]"));
    QVERIFY(Enabled(*viewer.window, kClearButton));
}

// A member has put a link to another member's file under the name the other member saves a copy
// to, in a shared folder: nothing is written through it, the link stays, and the refusal is said.
void ViewerWindowTest::saveLogAsNeverWritesThroughALinkInASharedFolder() {
    ViewerFolder folder;
    const auto shared = folder.Root() / "shared";
    QCOMPARE(::mkdir(shared.c_str(), 02770), 0);
    QCOMPARE(::chmod(shared.c_str(), 02770), 0);
    const auto victim = folder.Root() / "victim.txt";
    const auto at = shared / "copy.log";
    std::vector<std::string> said;
    platform::SetReportSink([&](std::string_view caption, std::string_view text) {
        said.push_back(std::string(caption) + ": " + std::string(text));
    });
    const auto restore = qScopeGuard([] { platform::SetReportSink({}); });
    LiveWriter writer("ZelvarLog");
    QVERIFY(writer.Append(Entry(1, 2, "first")));
    for (const char* access : {"Static", "Dynamic"}) {
        said.clear();
        folder.WritePreferences(std::string("[LogFile]\nAccessType=") + access + "\n");
        folder.WriteLog("Zelvar.log", Entries(5));
        {
            std::ofstream out(victim, std::ios::binary | std::ios::trunc);
            out << "victim's own\n";
        }
        std::filesystem::remove(at);
        std::filesystem::create_symlink(victim, at);
        ScriptedHost host;
        Viewer viewer = StartViewer(host);
        host.files.push_back(QString::fromStdString(at.string()));
        Click(*viewer.window, kSaveLogAsCommand);
        QCOMPARE(FileBytes(victim), std::string("victim's own\n"));
        QVERIFY(std::filesystem::is_symlink(at));
        QCOMPARE(said.size(), std::size_t{1});
        QVERIFY2(
            said[0].rfind("Cannot save the log file " + at.string() + ": refused, owner ", 0) == 0,
            said[0].c_str());
        QVERIFY2(said[0].find(": it is a symbolic link") != std::string::npos, said[0].c_str());
    }
}

void ViewerWindowTest::closeLogAsks() {
    ViewerFolder folder;
    folder.WritePreferences(std::string(kStaticPreferences) + "[AutoRefresh]\nEnabled=true\n");
    folder.WriteLog("Zelvar.log", Entries(10));
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    QVERIFY(window.Timer(kRefreshTimer)->isActive());
    QCOMPARE(window.Timer(kRefreshTimer)->interval(), 30000);

    host.answers.push_back(MessageAnswer::kNo);
    Click(window, kCloseLogCommand);
    QCOMPARE(host.boxes.back().text, QStringLiteral("     Are you sure?"));
    QCOMPARE(host.boxes.back().caption, QStringLiteral("Close log"));
    QCOMPARE(host.boxes.back().icon, MessageIcon::kNone);
    QCOMPARE(host.boxes.back().buttons, MessageButtons::kYesNo);
    QCOMPARE(window.Model()->rowCount(), 10);
    QVERIFY(window.Timer(kRefreshTimer)->isActive());

    host.answers.push_back(MessageAnswer::kYes);
    Click(window, kCloseLogCommand);
    QCOMPARE(window.Model()->rowCount(), 0);
    QCOMPARE(window.windowTitle(), QStringLiteral("Scentra - [No file loaded]"));
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kNoLog);
    QVERIFY(!window.Timer(kRefreshTimer)->isActive());
    QVERIFY(qobject_cast<QCheckBox*>(window.Control(kAutoRefreshBox))->isChecked());
}

void ViewerWindowTest::autoRefreshReloadsButNotDuringDialogs() {
    ViewerFolder folder;
    folder.WritePreferences(std::string(kStaticPreferences) +
                            "[AutoRefresh]\nEnabled=true\n[RefreshInterval]\nInterval=1\n");
    std::vector<std::string> lines = Entries(3);
    const auto path = folder.WriteLog("Zelvar.log", lines);
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    QCOMPARE(window.Timer(kRefreshTimer)->interval(), 1000);

    lines.push_back(Entry(4, 1, "arrived later"));
    folder.WriteLog(path.string(), lines);
    QTRY_COMPARE_WITH_TIMEOUT(window.Model()->rowCount(), 4, 10000);

    // No refresh while a dialog is open; the timer runs again afterwards.
    bool timerDuringDialog = true;
    host.onFileDialog = [&] { timerDuringDialog = window.Timer(kRefreshTimer)->isActive(); };
    Click(window, kOpenLogCommand);  // cancelled
    QVERIFY(!timerDuringDialog);
    QVERIFY(window.Timer(kRefreshTimer)->isActive());

    // Unticking the box stops it and is remembered.
    Click(window, kAutoRefreshBox);
    QVERIFY(!window.Timer(kRefreshTimer)->isActive());
    QCOMPARE(folder.Preference("AutoRefresh", "Enabled"), std::string("false"));
}

void ViewerWindowTest::preferencesDialogAndGate() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    folder.WriteLog("Zelvar.log", Entries(4));
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    QVERIFY(!Enabled(window, kSendLogCommand));

    QStringList shown;
    host.dialogs.push_back([&](QDialog& dialog) {
        auto& prefs = dynamic_cast<CPreferencesDlg&>(dialog);
        shown << prefs.CompanyEdit()->text() << prefs.ToEdit()->text()
              << prefs.ReplyToEdit()->text() << prefs.SmtpServerEdit()->text()
              << prefs.CcEdit()->text() << prefs.IntervalEdit()->text()
              << (prefs.StaticButton()->isChecked() ? "Static" : "Dynamic");
        prefs.CompanyEdit()->setText(QStringLiteral("First Bank"));
        prefs.ReplyToEdit()->setText(QStringLiteral("operator@example.org"));
        prefs.IntervalEdit()->setText(QStringLiteral("0"));
        prefs.OkButton()->click();
        return dialog.result();
    });
    Click(window, kPreferencesCommand);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(shown,
             (QStringList{"", "support@example.com", "", "smtp.example.com", "", "30", "Static"}));
    QCOMPARE(host.dialogTitles.back(), QStringLiteral("Scentra User Preferences"));
    QCOMPARE(folder.Preference("RequiredUserPreferences", "HaveBeenSet"), std::string("true"));
    QVERIFY(Enabled(window, kSendLogCommand));
    QCOMPARE(viewer.Logic().RefreshIntervalSeconds(), 30);  // a stored 0 refreshes every 30 s
    QCOMPARE(window.Model()->rowCount(), 4);                // the grid was filled again

    // The company name cleared: the gate closes again.
    host.dialogs.push_back([](QDialog& dialog) {
        auto& prefs = dynamic_cast<CPreferencesDlg&>(dialog);
        prefs.CompanyEdit()->clear();
        prefs.OkButton()->click();
        return dialog.result();
    });
    Click(window, kPreferencesCommand);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(folder.Preference("RequiredUserPreferences", "HaveBeenSet"), std::string("false"));
    QVERIFY(!Enabled(window, kSendLogCommand));

    // Cancel after clicking "Dynamic" stores nothing.
    host.dialogs.push_back([](QDialog& dialog) {
        auto& prefs = dynamic_cast<CPreferencesDlg&>(dialog);
        prefs.DynamicButton()->click();
        prefs.CancelButton()->click();
        return dialog.result();
    });
    Click(window, kPreferencesCommand);
    QCOMPARE(folder.Preference("LogFile", "AccessType"), std::string("Static"));
}

void ViewerWindowTest::sendLogThroughAiosmtpd() {
    ViewerFolder folder;  // "Dynamic" access: the live entries are sent
    TempFolder mail;
    SmtpServer server({"aiosmtpd", mail.Path().string()});
    QVERIFY(server.Port() != 0);
    folder.WritePreferences(kCompletePreferences);
    LiveWriter writer("ZelvarLog");
    QVERIFY(writer.Append(Entry(1, 2, "Feeder started")));
    QVERIFY(writer.Append(Entry(2, 3, "driver entry")));
    ScriptedHost host;
    ViewerOptions options;
    options.smtpPort = server.Port();
    Viewer viewer = StartViewer(host, options);
    CLogViewerDlg& window = *viewer.window;
    QVERIFY(Enabled(window, kSendLogCommand));

    struct Attempt {
        bool attach;
        std::string cc;
    };
    std::vector<std::string> attachments;
    std::vector<bool> attachmentPresent;
    QStringList fromAndTo;
    for (const Attempt& attempt : {Attempt{true, "copy@example.net"}, Attempt{false, ""}}) {
        host.dialogs.push_back([&](QDialog& dialog) {
            auto& send = dynamic_cast<CSendMessageDlg&>(dialog);
            attachments.push_back(send.Form().AttachmentPath());
            attachmentPresent.push_back(std::filesystem::exists(send.Form().AttachmentPath()));
            fromAndTo << send.FromEdit()->text() << send.ToEdit()->text();
            send.CcEdit()->setText(QString::fromStdString(attempt.cc));
            send.SubjectEdit()->setText(QStringLiteral("Scanner jam"));
            send.BodyEdit()->setPlainText(QStringLiteral("See the log.\n.\nThanks"));
            if (send.AttachBox()->isChecked() != attempt.attach) {
                send.AttachBox()->click();
            }
            send.SendAction()->trigger();
            return dialog.result();
        });
        Click(window, kSendLogCommand);
        QVERIFY(host.boxes.empty());
        QCOMPARE(host.dialogTitles.back(), QStringLiteral("Send Message"));
    }

    QCOMPARE(attachmentPresent, (std::vector<bool>{true, true}));
    QCOMPARE(fromAndTo, (QStringList{"operator@example.org", "support@example.com",
                                     "operator@example.org", "support@example.com"}));
    // The temporary log is gone with its private folder.
    for (const std::string& path : attachments) {
        QCOMPARE(std::filesystem::path(path).filename().string(), std::string("Zelvar.log"));
        QVERIFY(!std::filesystem::exists(std::filesystem::path(path).parent_path()));
    }
    const std::string first = FileBytes(mail.Path() / "1.data");
    const std::string second = FileBytes(mail.Path() / "2.data");
    QVERIFY2(first.find("Subject: First Bank: Scanner jam\r\n") != std::string::npos,
             first.c_str());
    QVERIFY(first.find("Cc:  <copy@example.net>\r\n") != std::string::npos);
    QVERIFY(first.find("Content-Disposition: attachment; filename=\"Zelvar.log\"") !=
            std::string::npos);
    QVERIFY(first.find(Entry(1, 2, "Feeder started") + "\r\n") != std::string::npos);
    QVERIFY(first.find("\r\n" + Entry(2, 3, "driver entry")) != std::string::npos);
    QVERIFY(first.find("See the log.\r\n.\r\nThanks") != std::string::npos);
    QCOMPARE(FileBytes(mail.Path() / "1.to"), std::string("support@example.com\ncopy@example.net"));
    QVERIFY(second.find("Content-Disposition") == std::string::npos);  // box not ticked
    QVERIFY(second.find("Feeder started") == std::string::npos);
    QCOMPARE(FileBytes(mail.Path() / "2.to"), std::string("support@example.com"));
    QCOMPARE(folder.Preference("LogFile", "SendAsAttachment"), std::string("false"));
    QCOMPARE(folder.Preference("DefaultCcEmail", "CcEmail"), std::string("<absent>"));
}

void ViewerWindowTest::sendLogFailuresStayOpen() {
    ViewerFolder folder;
    folder.WritePreferences(std::string(kStaticPreferences) + kCompletePreferences);
    folder.WriteLog("Zelvar.log", Entries(3));
    ScriptedHost host;

    struct Case {
        const char* what;
        std::vector<std::string> server;  // none: nothing listens on the port
        const char* to;
        const char* from;
        const char* cc;
        QString box;  // empty: no box
        QString caption;
        bool stored;  // the addresses were remembered
    };
    const Case cases[] = {
        {"refused recipient",
         {"rcpt=550 no such user here"},
         "to@example.com",
         "me@example.org",
         "cc@example.net",
         "550 no such user here\r\n",
         "Email Error",
         true},
        {"refused message",
         {"eod=554 message refused"},
         "to@example.com",
         "me@example.org",
         "",
         "554 message refused\r\n",
         "Email Error",
         true},
        {"no server",
         {},
         "",
         "me@example.org",
         "",
         "Not able to connect to the Mail Server",
         "Connection Failure",
         false},
        {"invalid To",
         {"quit=221 bye"},
         "to@example",
         "me@example.org",
         "",
         "Send To email address is invalid: to@example",
         "Invalid Address",
         false},
        {"empty To", {"quit=221 bye"}, "", "me@example.org", "", "", "", false},
        {"invalid From",
         {"quit=221 bye"},
         "to@example.com",
         "me",
         "",
         "Reply To email address is invalid: me",
         "Invalid Address",
         false},
        {"invalid Cc",
         {"quit=221 bye"},
         "to@example.com",
         "me@example.org",
         "cc@examplenet",
         "Send Cc email address is invalid: cc@examplenet",
         "Invalid Address",
         false},
    };
    for (const Case& c : cases) {
        folder.WritePreferences(std::string(kStaticPreferences) + kCompletePreferences);
        TempFolder record;
        std::unique_ptr<SmtpServer> server;
        std::vector<std::string> arguments{"record", (record.Path() / "wire").string()};
        arguments.insert(arguments.end(), c.server.begin(), c.server.end());
        ViewerOptions options;
        if (!c.server.empty()) {
            server = std::make_unique<SmtpServer>(arguments);
            options.smtpPort = server->Port();
        } else {
            options.smtpPort = 9;  // the discard port: nothing listens on loopback
        }
        Viewer viewer = StartViewer(host, options);
        host.boxes.clear();
        bool stayedOpen = false;
        host.dialogs.push_back([&](QDialog& dialog) {
            auto& send = dynamic_cast<CSendMessageDlg&>(dialog);
            send.ToEdit()->setText(QString::fromLatin1(c.to));
            send.FromEdit()->setText(QString::fromLatin1(c.from));
            send.CcEdit()->setText(QString::fromLatin1(c.cc));
            send.SubjectEdit()->setText(QStringLiteral("subject"));
            send.SendAction()->trigger();
            stayedOpen = dialog.result() != QDialog::Accepted;
            send.ExitAction()->trigger();
            return dialog.result();
        });
        Click(*viewer.window, kSendLogCommand);
        QVERIFY2(stayedOpen, c.what);
        if (c.box.isEmpty()) {
            QVERIFY2(host.boxes.empty(), c.what);
        } else {
            QVERIFY2(host.boxes.size() == 1, c.what);
            QVERIFY2(host.boxes[0].text.startsWith(c.box), qPrintable(host.boxes[0].text));
            QCOMPARE(host.boxes[0].caption, c.caption);
            QCOMPARE(host.boxes[0].icon, MessageIcon::kError);
        }
        QCOMPARE(folder.Preference("DefaultToEmail", "ToEmail"),
                 c.stored ? std::string(c.to) : std::string("support@example.com"));
        if (c.stored) {
            QCOMPARE(folder.Preference("DefaultReplyToEmail", "ReplyToEmail"), std::string(c.from));
            QCOMPARE(folder.Preference("DefaultCcEmail", "CcEmail"),
                     std::string(*c.cc ? c.cc : "<absent>"));
        }
    }
}

// "Send Log..." with live entries writes them to a file in a private temporary folder. When the
// folder cannot be made, or the file not written, a box says so and no mail dialog opens.
void ViewerWindowTest::sendLogSaysWhenTheLiveEntriesCannotBeWritten() {
    ViewerFolder folder;  // "Dynamic" access
    folder.WritePreferences(kCompletePreferences);
    LiveWriter writer("ZelvarLog");
    QVERIFY(writer.Append(Entry(1, 2, "Feeder started")));
    QVERIFY(writer.Append(Entry(2, 3, "driver entry")));
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    QVERIFY(Enabled(*viewer.window, kSendLogCommand));
    const QByteArray tmpdir = qgetenv("TMPDIR");
    const auto restoreTmpdir = qScopeGuard([&] {
        if (tmpdir.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", tmpdir);
        }
    });

    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::function<void()> mend;
    };
    rlimit fileSize{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &fileSize), 0);
    const Case cases[] = {
        {"no temporary folder",
         [&] { qputenv("TMPDIR", QByteArray::fromStdString((folder.Root() / "none").string())); },
         [&] { qunsetenv("TMPDIR"); }},
        {"the file cannot be written",
         [&] {
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit small = fileSize;
             small.rlim_cur = 10;  // bytes
             ::setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] { ::setrlimit(RLIMIT_FSIZE, &fileSize); }},
    };
    for (const Case& c : cases) {
        host.boxes.clear();
        const std::size_t dialogs = host.dialogTitles.size();
        c.spoil();
        Click(*viewer.window, kSendLogCommand);
        c.mend();
        QVERIFY2(host.dialogTitles.size() == dialogs, c.what);  // no mail dialog
        QVERIFY2(host.boxes.size() == 1, c.what);
        QVERIFY2(host.boxes[0].text.startsWith(QStringLiteral(
                     "The log could not be written to a temporary file for the mail: ")),
                 qPrintable(host.boxes[0].text));
        QCOMPARE(host.boxes[0].caption, QStringLiteral("Send Log"));
        QCOMPARE(host.boxes[0].icon, MessageIcon::kError);
    }
    // As usual again: the mail dialog opens.
    host.boxes.clear();
    Click(*viewer.window, kSendLogCommand);
    QVERIFY(host.boxes.empty());
    QCOMPARE(host.dialogTitles.back(), QStringLiteral("Send Message"));
}

// OK without a click on a radio button keeps the access type as stored, also a text that only
// "Static" written exactly would select.
void ViewerWindowTest::preferencesOkKeepsAHandWrittenAccessType() {
    ViewerFolder folder;
    folder.WritePreferences("[LogFile]\nAccessType=static\n");
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    bool dynamicShown = false;
    host.dialogs.push_back([&](QDialog& dialog) {
        auto& prefs = dynamic_cast<CPreferencesDlg&>(dialog);
        dynamicShown = prefs.DynamicButton()->isChecked() && !prefs.StaticButton()->isChecked();
        prefs.OkButton()->click();
        return dialog.result();
    });
    Click(*viewer.window, kPreferencesCommand);
    QVERIFY(WaitNotBusy(*viewer.window));
    QVERIFY(dynamicShown);
    QCOMPARE(folder.Preference("LogFile", "AccessType"), std::string("static"));
}

void ViewerWindowTest::detailsDialogNamesTheSource() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    folder.WriteLog("IQA.log",
                    {Entry(1, 2, "IQA module ready"), Entry(2, 3, "\tSkew: 3.5 degrees")});
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    QCOMPARE(viewer.Logic().Kind(), LogKind::Iqa);

    QStringList shown;
    host.dialogs.push_back([&](QDialog& dialog) {
        auto& details = dynamic_cast<CEntryDetailsDlg&>(dialog);
        shown << dialog.windowTitle() << details.TimestampEdit()->text()
              << details.SourceEdit()->text() << details.DescriptionEdit()->toPlainText();
        return QDialog::Accepted;
    });
    const QRect cell = window.Grid()->visualRect(window.Model()->index(0, 3));
    // A double click arrives after the first click of it.
    QTest::mouseClick(window.Grid()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(window.Grid()->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(shown,
             (QStringList{"Scentra", "08:00:00.002", "IQA Test", "          Skew: 3.5 degrees"}));
}

void ViewerWindowTest::aboutBoxShowsTheVersion() {
    ViewerFolder folder;
    folder.WritePreferences("[AutoRefresh]\nEnabled=true\n");
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    QVERIFY(window.Timer(kRefreshTimer)->isActive());

    bool refreshTimerDuringAbout = true;
    QString version;
    host.dialogs.push_back([&](QDialog& dialog) {
        version = dynamic_cast<CAboutDlg&>(dialog).VersionLabel()->text();
        refreshTimerDuringAbout = window.Timer(kRefreshTimer)->isActive();
        return QDialog::Accepted;
    });
    Click(window, kAboutCommand);
    QCOMPARE(host.dialogTitles.back(), QStringLiteral("About Scentra"));
    QCOMPARE(version, QStringLiteral("v 1.2.2"));
    QVERIFY(!refreshTimerDuringAbout);
    QVERIFY(window.Timer(kRefreshTimer)->isActive());
}

namespace {

// Rows and nothing else, as many as asked.
class CountModel : public QAbstractTableModel {
public:
    explicit CountModel(int rows) : rows_(rows) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : 4;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        return role == Qt::DisplayRole ? QVariant(index.row()) : QVariant();
    }

private:
    int rows_;
};

// Notes the rows it is asked to paint (their first column).
class PaintedRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        if (index.column() == 0) {
            rows.push_back(index.row());
        }
    }
    mutable std::vector<int> rows;
};

// Which rows a layout hides.
struct HiddenLayout {
    const char* what;
    std::function<bool(int row)> hidden;
};

// Runs of shown and hidden rows in turn, of 1 to 9,000 rows each, from a fixed seed.
std::function<bool(int)> RandomRuns(int rows, unsigned seed) {
    auto hidden = std::make_shared<std::vector<bool>>();
    std::mt19937 random(seed);
    bool hide = false;
    while (static_cast<int>(hidden->size()) < rows) {
        const std::size_t run = random() % 4 == 0 ? 1 + random() % 9000 : 1 + random() % 130;
        hidden->insert(hidden->end(), run, hide);
        hide = !hide;
    }
    return [hidden](int row) { return (*hidden)[static_cast<std::size_t>(row)]; };
}

}  // namespace

// The grid works out a row's place from the rows hidden before it, counted per block of rows,
// and finds the next shown row a word of hidden rows (or a block) at a time: across many blocks,
// with runs hidden inside one block, across word and block ends and whole blocks, up to the
// partial last word, the place of every row, the next and previous shown row from every row, the
// rows painted, Up and Down, the row at the top, paging and the last row all agree with a plain
// count.
void ViewerWindowTest::gridPlacesRowsAcrossHiddenOnes() {
    const int rows = 20000;  // five blocks of 4,096, the last one and its last word partial
    const auto only = [](std::vector<int> shown) {
        return
            [shown](int row) { return std::find(shown.begin(), shown.end(), row) == shown.end(); };
    };
    const std::vector<HiddenLayout> layouts = {
        {"runs across words and blocks",
         [](int row) {
             return (row < 3) || (row >= 100 && row < 164 && row != 101) ||
                    (row >= 4090 && row < 4100) || (row >= 8192 && row < 12288) || row == 15000 ||
                    (row >= 16000 && (row - 16000) % 3 == 0);
         }},
        {"only the first five shown", [](int row) { return row >= 5; }},
        {"only the last three shown", [rows](int row) { return row < rows - 3; }},
        {"lone rows between hidden words and blocks",
         only({0, 63, 64, 4095, 4096, 4159, 12287, 12288 + 64 * 5, 19967, 19968, 19999})},
        {"lone rows inside hidden blocks", only({2000, 13000})},
        {"random runs", RandomRuns(rows, 5)},
        {"random runs, another seed", RandomRuns(rows, 6)},
        {"every row hidden", [](int) { return true; }},
    };
    CountModel model(rows);
    for (const HiddenLayout& layout : layouts) {
        const QString what = QString::fromLatin1(layout.what);
        CLogGridView grid;
        PaintedRows painted;
        grid.setItemDelegate(&painted);
        grid.setModel(&model);
        grid.resize(400, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        std::vector<bool> hidden(static_cast<std::size_t>(rows), false);
        for (int row = 0; row < rows; ++row) {
            // Hidden then shown again first: the counts must follow both ways.
            grid.SetRowHiddenQuietly(row, true);
            if (!layout.hidden(row)) {
                grid.SetRowHiddenQuietly(row, false);
            }
            hidden[static_cast<std::size_t>(row)] = layout.hidden(row);
        }
        grid.FlushRowChanges();
        std::vector<int> shownRows;
        for (int row = 0; row < rows; ++row) {
            if (!hidden[static_cast<std::size_t>(row)]) {
                shownRows.push_back(row);
            }
        }
        const int shown = static_cast<int>(shownRows.size());
        QVERIFY2(grid.HiddenRowCount() == rows - shown, qPrintable(what));

        // The next shown row from every row, both ways, and from out of range.
        int next = -1;
        for (int row = rows - 1; row >= 0; --row) {
            next = hidden[static_cast<std::size_t>(row)] ? next : row;
            QVERIFY2(grid.FirstShownRowFrom(row) == next,
                     qPrintable(what + " " + QString::number(row)));
        }
        QVERIFY2(grid.FirstShownRowFrom(-5) == (shown > 0 ? shownRows.front() : -1),
                 qPrintable(what));
        QVERIFY2(grid.FirstShownRowFrom(rows) == -1, qPrintable(what));
        int previous = -1;
        for (int row = 0; row < rows; ++row) {
            previous = hidden[static_cast<std::size_t>(row)] ? previous : row;
            QVERIFY2(grid.LastShownRowUpTo(row) == previous,
                     qPrintable(what + " " + QString::number(row)));
        }
        QVERIFY2(grid.LastShownRowUpTo(rows + 10) == (shown > 0 ? shownRows.back() : -1),
                 qPrintable(what));
        QVERIFY2(grid.LastShownRowUpTo(-1) == -1, qPrintable(what));
        if (shown == 0) {
            QVERIFY2(grid.rowAt(0) == -1, qPrintable(what));
            painted.rows.clear();
            grid.viewport()->repaint();
            QVERIFY2(painted.rows.empty(), qPrintable(what));
            continue;
        }

        const int height = grid.RowHeight();
        const int inView = (grid.viewport()->height() - 1) / height + 1;  // the last one in part
        for (std::size_t i = 0; i < shownRows.size(); i += 97) {
            const int row = shownRows[i];
            grid.scrollTo(model.index(row, 1), QAbstractItemView::PositionAtTop);
            const int top = grid.rowAt(0);
            QVERIFY(top >= 0);
            // The top row is the one asked for, or, near the end, one before it.
            const auto at = std::find(shownRows.begin(), shownRows.end(), top) - shownRows.begin();
            QVERIFY2(static_cast<std::size_t>(at) <= i,
                     qPrintable(what + " " + QString::number(row)));
            QCOMPARE(grid.visualRect(model.index(row, 1)).top(),
                     static_cast<int>(i - static_cast<std::size_t>(at)) * height);
            QCOMPARE(grid.indexAt(QPoint(grid.visualRect(model.index(row, 1)).center())).row(),
                     row);
            // The rows painted are the shown ones from the top down.
            painted.rows.clear();
            grid.viewport()->repaint();
            const auto last =
                std::min<std::size_t>(shownRows.size(), static_cast<std::size_t>(at + inView));
            QVERIFY2(painted.rows ==
                         std::vector<int>(shownRows.begin() + at,
                                          shownRows.begin() + static_cast<std::ptrdiff_t>(last)),
                     qPrintable(what + " " + QString::number(row)));
        }
        const auto firstHidden = std::find(hidden.begin(), hidden.end(), true) - hidden.begin();
        QVERIFY(!grid.visualRect(model.index(static_cast<int>(firstHidden), 1))
                     .isValid());  // a hidden row has no place
        grid.scrollTo(model.index(shownRows.back(), 1));
        QCOMPARE(grid.rowAt(grid.visualRect(model.index(shownRows.back(), 1)).center().y()),
                 shownRows.back());
        // Down and Up go to the next and previous shown row, and stay at the ends.
        for (std::size_t i = 0; i < shownRows.size();
             i += std::max<std::size_t>(1, shownRows.size() / 40)) {
            for (const bool down : {true, false}) {
                grid.setCurrentIndex(model.index(shownRows[i], 1));
                QTest::keyClick(&grid, down ? Qt::Key_Down : Qt::Key_Up);
                const std::size_t to =
                    down ? std::min(i + 1, shownRows.size() - 1) : (i > 0 ? i - 1 : 0);
                QVERIFY2(grid.currentIndex().row() == shownRows[to],
                         qPrintable(what + " " + QString::number(shownRows[i])));
            }
        }
        // Paging down from the top walks the shown rows a page at a time.
        grid.setCurrentIndex(model.index(shownRows.front(), 1));
        const int page = grid.viewport()->height() / height;
        QTest::keyClick(&grid, Qt::Key_PageDown);
        QCOMPARE(
            grid.currentIndex().row(),
            shownRows[std::min<std::size_t>(static_cast<std::size_t>(page), shownRows.size() - 1)]);
        QTest::keyClick(&grid, Qt::Key_End);
        QCOMPARE(grid.currentIndex().row(), shownRows.back());
        QTest::keyClick(&grid, Qt::Key_Up);
        QCOMPARE(grid.currentIndex().row(),
                 shownRows[shownRows.size() > 1 ? shownRows.size() - 2 : 0]);
        grid.setItemDelegate(nullptr);
    }
}

void ViewerWindowTest::layoutFollowsTheWindowSize() {
    ViewerFolder folder;
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    for (const QSize size : {QSize(900, 500), QSize(1400, 900)}) {
        window.resize(size);
        QTest::qWait(20);
        const QWidget* client = window.Grid()->parentWidget();
        const int w = client->width();
        const int h = client->height();
        const QRect grid = window.Grid()->geometry();
        QCOMPARE(grid.left(), 20);
        QCOMPARE(grid.right(), w - 21);
        const QRect progress = window.Control(kProgressBar)->geometry();
        QCOMPARE(progress.bottom(), h - 11);
        QCOMPARE(grid.bottom(), h - 41 - progress.height());
        QCOMPARE(progress.x(), w / 2 - progress.width() / 2);
        QCOMPARE(window.Control(kStopButton)->x(), progress.right() + 51);
        QCOMPARE(window.Control(kRefreshButton)->geometry().right(), w / 2 - 105 - 1);
        QCOMPARE(window.Control(kColorKeyGroup)->geometry().right(), w - 21);
        QCOMPARE(window.Control(kFilterGroup)->x(), 20);
        QCOMPARE(window.Control(kFilterGroup)->geometry().right(),
                 window.Control(kColorKeyGroup)->x() - 11);
    }
    window.showMaximized();
    QTRY_VERIFY(window.isMaximized());
    QTRY_COMPARE(viewer.Logic().ScrollMargin(), 15);
    window.showNormal();
    QTRY_COMPARE(viewer.Logic().ScrollMargin(), 10);
}

void ViewerWindowTest::splashClosesItself() {
    CSplashDlg splash;
    QSignalSpy finished(&splash, &QDialog::finished);
    QElapsedTimer clock;
    clock.start();
    splash.show();
    QVERIFY(finished.wait(10000));
    QVERIFY(clock.elapsed() >= 2500);
    QCOMPARE(finished.at(0).at(0).toInt(), int{QDialog::Accepted});
    QVERIFY(!splash.isVisible());
}

void ViewerWindowTest::socketsFailureEndsBeforeAnyWindow() {
    ViewerFolder folder;
    ScriptedHost host;
    QVERIFY(!RunViewer(host, ViewerOptions{}, [] { return false; }));
    QCOMPARE(host.boxes.size(), std::size_t{1});
    QCOMPARE(host.boxes[0].text, QStringLiteral("Windows sockets initialization failed."));
    QCOMPARE(host.boxes[0].caption, QStringLiteral("Scentra"));
    QVERIFY(host.dialogTitles.empty());
}

// A load that cannot start (the other kind's log is gone, or the log is gone when the auto
// refresh comes) during a fill or a filter pass: the work under way ends with it, and the window
// shows no log, and stays so.
void ViewerWindowTest::loadThatCannotStartEndsTheWorkUnderWay() {
    enum class Work { kFill, kFilterPass };
    enum class Load { kSwitchToAMissingLog, kAutoRefreshOfAGoneLog };
    const std::pair<Work, Load> cases[] = {{Work::kFill, Load::kSwitchToAMissingLog},
                                           {Work::kFill, Load::kAutoRefreshOfAGoneLog},
                                           {Work::kFilterPass, Load::kSwitchToAMissingLog}};
    for (const auto& [work, load] : cases) {
        ViewerFolder folder;
        folder.WritePreferences(std::string(kStaticPreferences) +
                                "[AutoRefresh]\nEnabled=true\n[RefreshInterval]\nInterval=3600\n");
        const int total = 3000;
        const auto zelvar = folder.WriteLog("Zelvar.log", Entries(total));
        const auto iqa = folder.WriteLog("IQA.log", Entries(10));
        ScriptedHost host;
        auto window = SlicedWindow(host);
        QCOMPARE(window->Model()->rowCount(), total);
        bool acted = false;
        const QMetaObject::Connection actor =
            AtTick(*window, work == Work::kFill ? kFillTimer : kFilterTimer, 2, [&] {
                acted = true;
                QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kBusy);
                if (load == Load::kSwitchToAMissingLog) {
                    std::filesystem::remove(iqa);
                    Click(*window, kSwitchKindButton);
                } else {
                    std::filesystem::remove(zelvar);
                    window->Timer(kRefreshTimer)->start(0);
                }
            });
        Click(*window, work == Work::kFill ? kRefreshButton : kSource2Box);
        QVERIFY(WaitNotBusy(*window));
        QTest::qWait(100);  // work left going would show by now
        disconnect(actor);
        QVERIFY(acted);
        QVERIFY(SliceTimersIdle(*window));
        QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kNoLog);
        QCOMPARE(window->Model()->rowCount(), 0);
        QCOMPARE(window->windowTitle(), QStringLiteral("Scentra - [No file loaded]"));
        QVERIFY(!window->Logic().LogLoaded());
        for (int id : {kFindButton, kSource1Box, kSource2Box, kSource3Box, kCloseLogCommand,
                       kSaveLogAsCommand, kStopButton}) {
            QVERIFY2(!Enabled(*window, id), qPrintable(QString::number(id)));
        }
        QVERIFY(Enabled(*window, kRefreshButton));
        QVERIFY(Enabled(*window, kOpenLogCommand));
    }
}

// A double click on "Timestamp" while a refresh reads the file, with a source box unchecked: the
// read goes on to its end, and the new rows come in the new order with that source hidden.
void ViewerWindowTest::sortDuringASlicedRefreshKeepsTheRead() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    const int total = 5000;
    folder.WriteLog("Zelvar.log", Entries(total));
    ScriptedHost host;
    auto window = SlicedWindow(host);
    Click(*window, kSource2Box);
    QVERIFY(WaitNotBusy(*window));
    folder.WriteLog("Zelvar.log", Entries(total + 100));
    bool sorted = false;
    const QMetaObject::Connection sorter = AtTick(*window, kLoadTimer, 2, [&] {
        sorted = true;
        DoubleClickTimestampHeader(*window);
    });
    Click(*window, kRefreshButton);
    QVERIFY(WaitNotBusy(*window));
    disconnect(sorter);
    QVERIFY(sorted);
    QVERIFY(SliceTimersIdle(*window));
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
    QCOMPARE(window->Logic().Log().Count(), total + 100);
    QCOMPARE(window->Model()->rowCount(), total + 100);
    QVERIFY(window->Logic().Ascending());
    QCOMPARE(CellText(*window, 1, 3), QStringLiteral("entry 1"));
    const std::vector<QString> shown = ShownDescriptions(*window);
    QCOMPARE(shown.size(), std::size_t{(total + 100) - (total + 100 + 1) / 3});
    for (const QString& description : shown) {
        QVERIFY2(description.mid(6).toInt() % 3 != 2, qPrintable(description));
    }
    QCOMPARE(shown.back(), QStringLiteral("entry %1").arg(total + 100));

    // The same, the read given up with "Stop": the rows shown are those of before, in the new
    // order, and the unchecked source's rows are hidden again.
    folder.WriteLog("Zelvar.log", Entries(total + 200));
    const QMetaObject::Connection stopper = AtTick(*window, kLoadTimer, 2, [&] {
        DoubleClickTimestampHeader(*window);
        Click(*window, kStopButton);
    });
    Click(*window, kRefreshButton);
    QVERIFY(WaitNotBusy(*window));
    disconnect(stopper);
    QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
    QCOMPARE(window->Model()->rowCount(), total + 100);
    QVERIFY(!window->Logic().Ascending());
    QCOMPARE(CellText(*window, 1, 3), QStringLiteral("entry %1").arg(total + 100));
    QCOMPARE(ShownDescriptions(*window).size(), shown.size());
    QVERIFY(RowHidden(*window, 2));  // entry 5099, of source 2
}

// After an open that failed the window is idle, titled with the chosen file. A search that finds
// nothing ends idle, as it always does: the title and the commands stay as the open left them.
void ViewerWindowTest::findAfterAFailedOpenKeepsTheStateTheOpenLeft() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    folder.WriteLog("Zelvar.log", Entries(7));
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    host.files.push_back(QString::fromStdString((folder.Root() / "missing.log").string()));
    Click(window, kOpenLogCommand);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kIdle);
    QCOMPARE(window.windowTitle(), QStringLiteral("Scentra - [missing.log]"));

    host.dialogs.push_back(FindAnswer("anything", true, true));
    Click(window, kFindButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(host.boxes.size(), std::size_t{1});
    QCOMPARE(host.boxes[0].text, FindMessage("anything"));
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kIdle);
    QCOMPARE(window.windowTitle(), QStringLiteral("Scentra - [missing.log]"));
    for (int id : {kFindButton, kCloseLogCommand, kSaveLogAsCommand, kSource1Box}) {
        QVERIFY2(Enabled(window, id), qPrintable(QString::number(id)));
    }
}

// The log folder is the group's: a FIFO any member leaves at a log's name must not hold up the
// start, a refresh or an open. A watchdog lets a blocked open go, and says so.
void ViewerWindowTest::fifoAtALogsNameNeverHoldsUpTheWindow() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    const auto zelvar = folder.Logging() / "Zelvar.log";
    const auto iqa = folder.Logging() / "IQA.log";
    QCOMPARE(::mkfifo(zelvar.c_str(), 0600), 0);
    QCOMPARE(::mkfifo(iqa.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        while (!done) {
            for (const auto& fifo : {zelvar, iqa}) {
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) {
                    released = true;
                    ::close(writer);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto finish = qScopeGuard([&] {
        done = true;
        watchdog.join();
    });

    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    QVERIFY(!released);
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kNoLog);
    QCOMPARE(window.windowTitle(), QStringLiteral("Scentra - [No file loaded]"));

    Click(window, kRefreshButton);
    QVERIFY(WaitNotBusy(window));
    QVERIFY(!released);
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kNoLog);

    host.files.push_back(QString::fromStdString(zelvar.string()));
    Click(window, kOpenLogCommand);
    QVERIFY(WaitNotBusy(window));
    QVERIFY(!released);
    QCOMPARE(window.windowTitle(), QStringLiteral("Scentra - [Zelvar.log]"));
    QCOMPARE(window.Model()->rowCount(), 0);
    QVERIFY(!viewer.Logic().LogLoaded());
}

// A read that fails keeps no second ring, whether it fails in its first slice or later, and
// whether it fails before or after its entries became a ring.
void ViewerWindowTest::readFailingInItsFirstSliceKeepsNoSecondRing() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    folder.WriteLog("Zelvar.log", Entries(10));
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    QCOMPARE(window.Model()->rowCount(), 10);
    viewer.Logic().SetGrowthReads(false);  // a refresh reads the file whole
    int reads = 0;
    int failAt = 0;
    viewer.Logic().FileLoader().SetReadFunction(FailingRead(reads, failAt));
    // The file, its end, and the first read of what it gained since: one slice.
    for (failAt = 1; failAt <= 3; ++failAt) {
        reads = 0;
        Click(window, kRefreshButton);
        QVERIFY(WaitNotBusy(window));
        QCOMPARE(reads, failAt);
        QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kNoLog);
        QCOMPARE(viewer.Logic().FileRead().HeldBytes(), std::size_t{0});
    }
    failAt = 0;
    Click(window, kRefreshButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(window.Model()->rowCount(), 10);
    QCOMPARE(viewer.Logic().FileRead().HeldBytes(), std::size_t{0});

    // Later slices, and "Stop".
    folder.WriteLog("Zelvar.log", Entries(5000));
    viewer.Logic().SetSliceBudget(std::chrono::nanoseconds(0));
    viewer.Logic().SetGrowthReads(false);  // a refresh reads the file whole
    reads = 0;
    failAt = 8;
    Click(window, kRefreshButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(viewer.Logic().FileRead().HeldBytes(), std::size_t{0});
    failAt = 0;
    const QMetaObject::Connection stopper =
        AtTick(window, kLoadTimer, 3, [&] { Click(window, kStopButton); });
    Click(window, kRefreshButton);
    QVERIFY(WaitNotBusy(window));
    disconnect(stopper);
    QCOMPARE(viewer.Logic().FileRead().HeldBytes(), std::size_t{0});
}

// The log kind switched while a read is under way, and that read stopped: the window shows no
// log, whether it showed one before the first read or not: the entries of before are the other
// kind's.
void ViewerWindowTest::kindSwitchDuringASlicedReadThenStopShowsNoLog() {
    for (const bool logBefore : {false, true}) {
        ViewerFolder folder;
        folder.WritePreferences(kStaticPreferences);
        const int total = 5000;
        if (logBefore) {
            folder.WriteLog("Zelvar.log", Entries(total));
            folder.WriteLog("IQA.log", Entries(total));
        }
        ScriptedHost host;
        auto window = SlicedWindow(host);
        QCOMPARE(window->Logic().State(), logBefore ? LogViewerLogic::WindowState::kIdle
                                                    : LogViewerLogic::WindowState::kNoLog);
        folder.WriteLog("Zelvar.log", Entries(total + 10));
        folder.WriteLog("IQA.log", Entries(total + 10));
        bool switched = false;
        bool stopped = false;
        const QMetaObject::Connection switcher = AtTick(*window, kLoadTimer, 1, [&] {
            switched = true;
            Click(*window, kSwitchKindButton);
        });
        const QMetaObject::Connection stopper = AtTick(*window, kLoadTimer, 3, [&] {
            stopped = true;
            QVERIFY(window->Logic().RunningJob() == &window->Logic().FileRead());
            Click(*window, kStopButton);
        });
        Click(*window, kRefreshButton);
        QVERIFY(WaitNotBusy(*window));
        disconnect(switcher);
        disconnect(stopper);
        QVERIFY(switched && stopped);
        QCOMPARE(window->Logic().Kind(), LogKind::Iqa);
        QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kNoLog);
        QCOMPARE(window->Model()->rowCount(), 0);
        QCOMPARE(window->windowTitle(), QStringLiteral("Scentra - [No file loaded]"));
        QVERIFY(!window->Logic().LogLoaded());
        QVERIFY(!Enabled(*window, kStopButton));
        QVERIFY(!Enabled(*window, kFindButton));
        QVERIFY(Enabled(*window, kRefreshButton));
        Click(*window, kRefreshButton);
        QVERIFY(WaitNotBusy(*window));
        QCOMPARE(window->windowTitle(), QStringLiteral("Scentra - [IQA.log]"));
        QCOMPARE(window->Model()->rowCount(), total + 10);
    }
}

// "Stop" ends a search started by "Find Next", also one a refresh holds: no refresh after it
// starts it again.
void ViewerWindowTest::findNextThatStopEndedStaysEnded() {
    for (const bool stopDuringTheRefresh : {false, true}) {
        ViewerFolder folder;
        folder.WritePreferences(std::string(kStaticPreferences) +
                                "[AutoRefresh]\nEnabled=true\n[RefreshInterval]\nInterval=3600\n");
        const int total = 4000;
        std::vector<std::string> lines = Entries(total);
        lines[0] = Entry(1, 2, "the needle, oldest of all");  // the last row
        const auto path = folder.WriteLog("Zelvar.log", lines);
        ScriptedHost host;
        auto window = SlicedWindow(host);
        host.dialogs.push_back(FindAnswer("needle", true, true));
        Click(*window, kFindButton);
        QVERIFY(WaitNotBusy(*window));
        QCOMPARE(window->Logic().SelectedRow(), total);
        // "Find Next" from row 1.
        window->Grid()->verticalScrollBar()->setValue(0);
        const QRect first = window->Grid()->visualRect(window->Model()->index(0, 3));
        QTest::mouseClick(window->Grid()->viewport(), Qt::LeftButton, {}, first.center());
        QMetaObject::Connection actor;
        if (stopDuringTheRefresh) {
            actor =
                AtTick(*window, kSearchTimer, 2, [&] { window->Timer(kRefreshTimer)->start(0); });
        }
        const QMetaObject::Connection stopper =
            AtTick(*window, stopDuringTheRefresh ? kLoadTimer : kSearchTimer,
                   stopDuringTheRefresh ? 2 : 3, [&] { Click(*window, kStopButton); });
        Click(*window, kFindNextButton);
        QVERIFY(WaitNotBusy(*window));
        QTest::qWait(50);
        disconnect(actor);
        disconnect(stopper);
        QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
        QVERIFY(host.boxes.empty());
        const int cameTo = window->Logic().SearchRow();
        QVERIFY2(cameTo > 1 && cameTo < total, qPrintable(QString::number(cameTo)));

        // The next refresh (the timer's) reloads and refills, and nothing more.
        int searchTicks = 0;
        const QMetaObject::Connection counter = connect(
            window->Timer(kSearchTimer), &QTimer::timeout, window.get(), [&] { ++searchTicks; });
        window->Timer(kRefreshTimer)->start(0);
        QTest::qWait(20);
        QVERIFY(WaitNotBusy(*window));
        QTest::qWait(50);
        disconnect(counter);
        QCOMPARE(searchTicks, 0);
        QVERIFY(host.boxes.empty());
        QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
        QVERIFY(window->Logic().SelectedRow() != total);
    }
}

// A writer that keeps every entry changing while it holds the semaphore: nothing of the snapshot
// settles, and the refresh keeps the log shown instead of turning to no log.
void ViewerWindowTest::liveRefreshWhileTheWriterKeepsEveryEntryChangingKeepsTheLog() {
    ViewerFolder folder;  // "Dynamic" access
    PeerProcess writer({SCENTRA_CHANNEL_WRITER, "open", "ZelvarLog", "100", "60"});
    QVERIFY(writer.ReadLine().rfind("open", 0) == 0);
    writer.WriteLine("fill 100");
    QCOMPARE(writer.ReadLine(), std::string("filled 100"));
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    QCOMPARE(window.Model()->rowCount(), 100);
    const QString newest = CellText(window, 1, 3);

    writer.WriteLine("rewrite 2500");
    QCOMPARE(writer.ReadLine(), std::string("rewriting"));
    Click(window, kRefreshButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kIdle);
    QCOMPARE(window.windowTitle(), QStringLiteral("Scentra - [ZelvarLog]"));
    QCOMPARE(window.Model()->rowCount(), 100);
    QCOMPARE(CellText(window, 1, 3), newest);
    QVERIFY(viewer.Logic().LogLoaded());
    QVERIFY(writer.ReadLine(10000).rfind("rewrote ", 0) == 0);
    writer.WriteLine("quit");
    writer.Wait();
}

// Left and Right move between the columns shown; Ctrl+C copies the current cell, Ctrl+Shift+C the
// selected row as a line of the log file.
void ViewerWindowTest::gridKeysMoveBetweenColumnsAndCopy() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    folder.WriteLog("Zelvar.log", {Entry(1, 1, "first"), Entry(2, 2, "paper jam\tin pocket 2"),
                                   Entry(3, 3, "last")});
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    CLogGridView* grid = window.Grid();
    grid->setFocus();
    QApplication::clipboard()->clear();
    QTest::keyClick(grid, Qt::Key_Down);  // row 2: entry 2
    QCOMPARE(grid->currentIndex().row(), 1);
    QCOMPARE(grid->currentIndex().column(), 1);

    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), CellText(window, 2, 1));
    QTest::keyClick(grid, Qt::Key_Right);
    QCOMPARE(grid->currentIndex().column(), 3);  // over the hidden source column
    QTest::keyClick(grid, Qt::Key_Right);
    QCOMPARE(grid->currentIndex().column(), 3);  // the last column shown
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), CellText(window, 2, 3));
    QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("paper jam")));
    // The row stays selected whole, and moving between rows keeps the column.
    QVERIFY(grid->selectionModel()->isRowSelected(1, {}));
    QTest::keyClick(grid, Qt::Key_Up);
    QCOMPARE(grid->currentIndex().row(), 0);
    QCOMPARE(grid->currentIndex().column(), 3);
    QTest::keyClick(grid, Qt::Key_Left);
    QTest::keyClick(grid, Qt::Key_Left);
    QCOMPARE(grid->currentIndex().column(), 1);

    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::clipboard()->text(),
             QString::fromStdString(Entry(2, 2, "paper jam\tin pocket 2") + "\n"));
}

// Screen readers see a table: the rows and columns shown, the headers, the selected row and the
// current cell.
void ViewerWindowTest::gridReadsAsATableToScreenReaders() {
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    folder.WriteLog("Zelvar.log", Entries(30));
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    CLogGridView* grid = window.Grid();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
    QVERIFY(table != nullptr);
    QCOMPARE(table->role(), QAccessible::Table);
    QAccessibleTableInterface* cells = table->tableInterface();
    QVERIFY(cells != nullptr);
    QCOMPARE(cells->rowCount(), 30);
    QCOMPARE(cells->columnCount(), 2);
    QCOMPARE(cells->columnDescription(0), QStringLiteral("Timestamp"));
    QCOMPARE(cells->columnDescription(1), QStringLiteral("Description"));
    QCOMPARE(table->childCount(), 31 * 2);

    QAccessibleInterface* cell = cells->cellAt(4, 1);
    QVERIFY(cell != nullptr);
    QCOMPARE(cell->role(), QAccessible::Cell);
    QCOMPARE(cell->text(QAccessible::Name), CellText(window, 5, 3));
    QCOMPARE(cell->tableCellInterface()->rowIndex(), 4);
    QCOMPARE(cell->tableCellInterface()->columnIndex(), 1);
    QCOMPARE(table->indexOfChild(cell), 5 * 2 + 1);
    const QList<QAccessibleInterface*> headers = cell->tableCellInterface()->columnHeaderCells();
    QCOMPARE(headers.size(), 1);
    QCOMPARE(headers[0]->role(), QAccessible::ColumnHeader);
    QCOMPARE(headers[0]->text(QAccessible::Name), QStringLiteral("Description"));
    QCOMPARE(cells->cellAt(0, 0)->text(QAccessible::Name), CellText(window, 1, 1));

    // The selected row, and the current cell as the focus.
    QCOMPARE(cells->selectedRows(), QList<int>{0});
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Right);
    QCOMPARE(cells->selectedRows(), QList<int>{2});
    QVERIFY(cells->isRowSelected(2));
    QAccessibleInterface* focus = table->focusChild();
    QVERIFY(focus != nullptr);
    QCOMPARE(focus->tableCellInterface()->rowIndex(), 2);
    QCOMPARE(focus->tableCellInterface()->columnIndex(), 1);
    QCOMPARE(focus->text(QAccessible::Name), CellText(window, 3, 3));
    QVERIFY(cells->selectRow(6));
    QCOMPARE(grid->currentIndex().row(), 6);

    // Rows hidden by a source box are not in the table; the cells read the rows shown.
    Click(window, kSource1Box);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(cells->rowCount(), 20);
    const std::vector<QString> shown = ShownDescriptions(window);
    QCOMPARE(cells->cellAt(0, 1)->text(QAccessible::Name), shown[0]);
    QCOMPARE(cells->cellAt(19, 1)->text(QAccessible::Name), shown[19]);
    QVERIFY(cells->cellAt(20, 1) == nullptr);
    // A refill: the table follows the new rows.
    folder.WriteLog("Zelvar.log", Entries(12));
    Click(window, kSource1Box);
    QVERIFY(WaitNotBusy(window));
    Click(window, kRefreshButton);
    QVERIFY(WaitNotBusy(window));
    QCOMPARE(cells->rowCount(), 12);
    QCOMPARE(cells->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("entry 12"));
}

namespace {

// All a user sees of the grid: every row's cells, tint and line, which rows are hidden, the
// current cell, the selected rows and the row at the top.
struct GridPicture {
    std::vector<QString> cells;
    std::vector<bool> hidden;
    int currentRow = -1;
    int currentColumn = -1;
    std::vector<int> selected;
    int top = -1;
    int rows = 0;
    QString title;
};

GridPicture Picture(CLogViewerDlg& window) {
    GridPicture picture;
    LogGridModel& model = *window.Model();
    picture.rows = model.rowCount();
    for (int row = 0; row < picture.rows; ++row) {
        for (int column = 0; column < 4; ++column) {
            picture.cells.push_back(model.index(row, column).data().toString());
        }
        const QVariant tint = model.index(row, 1).data(Qt::BackgroundRole);
        picture.cells.push_back(tint.isValid() ? tint.value<QColor>().name() : QString());
        picture.cells.push_back(model.index(row, 1).data(LogGridModel::kLineRole).toString());
        picture.hidden.push_back(window.Grid()->isRowHidden(row));
    }
    const QModelIndex current = window.Grid()->currentIndex();
    picture.currentRow = current.isValid() ? current.row() : -1;
    picture.currentColumn = current.isValid() ? current.column() : -1;
    for (const QModelIndex& index : window.Grid()->selectionModel()->selectedRows()) {
        picture.selected.push_back(index.row());
    }
    std::sort(picture.selected.begin(), picture.selected.end());
    picture.top = window.Grid()->verticalScrollBar()->value();
    picture.title = window.windowTitle();
    return picture;
}

void AppendBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Entries `from` to `to` (sequence numbers), sources cycling as in Entries().
std::string EntryLines(int from, int to) {
    std::string bytes;
    for (int seq = from; seq <= to; ++seq) {
        bytes += Entry(seq, (seq - 1) % 3 + 1, "entry " + std::to_string(seq)) + "\n";
    }
    return bytes;
}

enum class UserSetup { kNone, kFilteredAndMoved, kAscendingFiltered };
enum class FileChange { kAppend, kReplace, kRotate, kRewrite };

}  // namespace

Q_DECLARE_METATYPE(UserSetup)
Q_DECLARE_METATYPE(FileChange)
Q_DECLARE_METATYPE(LogViewerLogic::RefreshRead)

void ViewerWindowTest::refreshOfAGrownFileLeavesTheGridOfAWholeRead_data() {
    QTest::addColumn<std::string>("before");
    QTest::addColumn<UserSetup>("setup");
    QTest::addColumn<FileChange>("change");
    QTest::addColumn<std::string>("after");  // the bytes added, or the file's new bytes
    QTest::addColumn<int>("maxEntries");
    QTest::addColumn<LogViewerLogic::RefreshRead>("read");
    using R = LogViewerLogic::RefreshRead;
    const std::string base = EntryLines(1, 300);
    const int all = INT_MAX;
    QTest::newRow("lines added") << base << UserSetup::kNone << FileChange::kAppend
                                 << EntryLines(301, 340) << all << R::kGrowthRowsAdded;
    QTest::newRow("lines added, a source hidden, a row chosen")
        << base << UserSetup::kFilteredAndMoved << FileChange::kAppend << EntryLines(301, 340)
        << all << R::kGrowthRowsAdded;
    QTest::newRow("lines added in ascending order")
        << base << UserSetup::kAscendingFiltered << FileChange::kAppend << EntryLines(301, 377)
        << all << R::kGrowthRowsAdded;
    QTest::newRow("a partial last line completed, its source changed")
        << base + Entry(301, 2, "half").substr(0, 14) << UserSetup::kFilteredAndMoved
        << FileChange::kAppend << "3 of a line\n" + EntryLines(302, 310) << all
        << R::kGrowthRowsAdded;
    QTest::newRow("a partial last line completed, ascending")
        << base + Entry(301, 2, "half") << UserSetup::kAscendingFiltered << FileChange::kAppend
        << " of a line\n" + EntryLines(302, 310) << all << R::kGrowthRowsAdded;
    QTest::newRow("a partial timestamp completed")
        << base + "08:" << UserSetup::kFilteredAndMoved << FileChange::kAppend
        << Entry(301, 2, "whole").substr(3) + "\n" + EntryLines(302, 305) << all
        << R::kGrowthRowsAdded;
    QTest::newRow("rows stopped at a malformed entry")
        << EntryLines(1, 100) + "ab 1 short\n" + EntryLines(102, 300) << UserSetup::kNone
        << FileChange::kAppend << EntryLines(301, 320) << all << R::kGrowthRowsAdded;
    QTest::newRow("a line longer than all before")
        << base << UserSetup::kFilteredAndMoved << FileChange::kAppend
        << Entry(301, 3, std::string(300, 'L')) + "\n" + EntryLines(302, 303) << all
        << R::kGrowthRowsAdded;
    QTest::newRow("replaced by a shorter file")
        << base << UserSetup::kFilteredAndMoved << FileChange::kReplace << EntryLines(1, 120) << all
        << R::kWhole;
    QTest::newRow("replaced by a different file")
        << base << UserSetup::kNone << FileChange::kReplace << EntryLines(5, 400) << all
        << R::kWhole;
    QTest::newRow("rotated to a new file under the same name")
        << base << UserSetup::kFilteredAndMoved << FileChange::kRotate << EntryLines(301, 330)
        << all << R::kWhole;
    QTest::newRow("truncated and rewritten")
        << base << UserSetup::kAscendingFiltered << FileChange::kRewrite << EntryLines(2, 350)
        << all << R::kWhole;
    QTest::newRow("growth that wraps the ring")
        << base << UserSetup::kFilteredAndMoved << FileChange::kAppend << EntryLines(301, 340)
        << 320 << R::kGrowthRowsRemade;
}

// A refresh of a file that only grew reads what it gained and adds its rows; the grid then is,
// in all a user sees, the grid a whole read and fill of the file give after the same steps.
// Where the file did not only grow, the file is read whole.
void ViewerWindowTest::refreshOfAGrownFileLeavesTheGridOfAWholeRead() {
    QFETCH(std::string, before);
    QFETCH(UserSetup, setup);
    QFETCH(FileChange, change);
    QFETCH(std::string, after);
    QFETCH(int, maxEntries);
    QFETCH(LogViewerLogic::RefreshRead, read);
    ViewerFolder folder;
    folder.WritePreferences(kStaticPreferences);
    const std::filesystem::path path = folder.Logging() / "Zelvar.log";
    std::ofstream(path, std::ios::binary) << before;

    // The same steps in two windows: one reads what the file gained, the other reads it whole.
    ScriptedHost hostGrowth;
    ScriptedHost hostWhole;
    std::unique_ptr<CLogViewerDlg> windows[2];
    for (int w = 0; w < 2; ++w) {
        windows[w] = std::make_unique<CLogViewerDlg>(w == 0 ? hostGrowth : hostWhole);
        windows[w]->Logic().SetGrowthReads(w == 0);
        windows[w]->Logic().FileLoader().SetMaxEntries(maxEntries);
        windows[w]->resize(700, 500);
        windows[w]->Initialize();
        windows[w]->show();
        QVERIFY(WaitNotBusy(*windows[w]));
        CLogViewerDlg& window = *windows[w];
        QVERIFY(window.Model()->rowCount() > 0);
        if (setup == UserSetup::kAscendingFiltered) {
            DoubleClickTimestampHeader(window);
            QVERIFY(WaitNotBusy(window));
            Click(window, kSource3Box);
            QVERIFY(WaitNotBusy(window));
        }
        if (setup == UserSetup::kFilteredAndMoved) {
            Click(window, kSource2Box);
            QVERIFY(WaitNotBusy(window));
            // A row chosen with the keyboard, and the grid scrolled.
            window.Grid()->setFocus();
            for (int i = 0; i < 25; ++i) {
                QTest::keyClick(window.Grid(), Qt::Key_Down);
            }
            window.Grid()->verticalScrollBar()->setValue(40);
        }
    }
    QCOMPARE(Picture(*windows[0]).cells, Picture(*windows[1]).cells);

    switch (change) {
        case FileChange::kAppend:
            AppendBytes(path, after);
            break;
        case FileChange::kReplace: {
            const auto other = folder.Logging() / "other.log";
            std::ofstream(other, std::ios::binary) << after;
            std::filesystem::rename(other, path);
            break;
        }
        case FileChange::kRotate:
            std::filesystem::rename(path, folder.Logging() / "Zelvar.log.1");
            std::ofstream(path, std::ios::binary) << after;
            break;
        case FileChange::kRewrite:
            std::ofstream(path, std::ios::binary | std::ios::trunc) << after;
            break;
    }
    for (int round = 0; round < 2; ++round) {
        for (auto& window : windows) {
            Click(*window, kRefreshButton);
            QVERIFY(WaitNotBusy(*window));
            QCOMPARE(window->Logic().State(), LogViewerLogic::WindowState::kIdle);
        }
        QCOMPARE(windows[0]->Logic().LastRefreshRead(),
                 round == 0 || read != LogViewerLogic::RefreshRead::kWhole
                     ? read
                     : LogViewerLogic::RefreshRead::kGrowthRowsAdded);
        QCOMPARE(windows[1]->Logic().LastRefreshRead(), LogViewerLogic::RefreshRead::kWhole);
        const GridPicture grown = Picture(*windows[0]);
        const GridPicture whole = Picture(*windows[1]);
        QCOMPARE(grown.rows, whole.rows);
        QCOMPARE(grown.cells, whole.cells);
        QCOMPARE(grown.hidden, whole.hidden);
        QCOMPARE(grown.currentRow, whole.currentRow);
        QCOMPARE(grown.currentColumn, whole.currentColumn);
        QCOMPARE(grown.selected, whole.selected);
        QCOMPARE(grown.top, whole.top);
        QCOMPARE(grown.title, whole.title);
        // What the log holds as well (Save As, Send Log).
        QCOMPARE(HeldEntries(windows[0]->Logic().Log()), HeldEntries(windows[1]->Logic().Log()));
        QCOMPARE(windows[0]->Logic().Log().Header().capacity,
                 windows[1]->Logic().Log().Header().capacity);
        QCOMPARE(windows[0]->Logic().Log().SlotSize(), windows[1]->Logic().Log().SlotSize());
        // Then the file grows once more, by lines of each source.
        const int rows = whole.rows;
        AppendBytes(path, EntryLines(1000 + rows, 1000 + rows + 7));
    }
}

// A writer (a second process) holds the channel's semaphore: the snapshot waits for it, and then
// for entries read without it to settle, in slices of the window's time. The window's event loop
// keeps turning meanwhile, "Stop" ends the snapshot with the log as it was, and a snapshot left to
// run reads the entries without the semaphore once its wait has passed.
void ViewerWindowTest::liveSnapshotWaitsForTheSemaphoreWithoutHoldingTheWindow() {
    ViewerFolder folder;  // "Dynamic" access
    PeerProcess writer({SCENTRA_CHANNEL_WRITER, "open", "ZelvarLog", "100", "60"});
    QVERIFY(writer.ReadLine().rfind("open", 0) == 0);
    writer.WriteLine("fill 100");
    QCOMPARE(writer.ReadLine(), std::string("filled 100"));
    ScriptedHost host;
    Viewer viewer = StartViewer(host);
    CLogViewerDlg& window = *viewer.window;
    QCOMPARE(window.Model()->rowCount(), 100);
    const QString newest = CellText(window, 1, 3);
    writer.WriteLine("fill 20");
    QCOMPARE(writer.ReadLine(), std::string("filled 120"));
    writer.WriteLine("hold");
    QCOMPARE(writer.ReadLine(), std::string("held"));

    // Turns of the event loop: a zero-time timer fires once per turn.
    int turns = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
    turn.start();

    Click(window, kRefreshButton);
    QVERIFY(viewer.Logic().RunningJob() != nullptr);  // the snapshot waits, it does not block
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kBusy);
    QVERIFY(Enabled(window, kStopButton));
    const int before = turns;
    QTest::qWait(150);
    QVERIFY(viewer.Logic().RunningJob() != nullptr);
    QVERIFY2(turns - before >= 5, qPrintable(QString::number(turns - before)));
    Click(window, kStopButton);
    QCOMPARE(viewer.Logic().RunningJob(), nullptr);
    QVERIFY(!window.Timer(kLoadTimer)->isActive());
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kIdle);
    QCOMPARE(window.Model()->rowCount(), 100);
    QCOMPARE(CellText(window, 1, 3), newest);
    QVERIFY(viewer.Logic().LogLoaded());

    // Left to run, the snapshot reads without the semaphore after its wait, and the entries,
    // which stay as they are, settle.
    Click(window, kRefreshButton);
    const int during = turns;
    QVERIFY(viewer.Logic().RunningJob() != nullptr);
    QVERIFY(WaitNotBusy(window, 10000));
    QVERIFY(turns - during >= 5);
    QCOMPARE(viewer.Logic().State(), LogViewerLogic::WindowState::kIdle);
    QCOMPARE(window.Model()->rowCount(), 100);
    QVERIFY(CellText(window, 1, 3) != newest);  // the newer entries are there
    turn.stop();
    writer.WriteLine("release");
    QCOMPARE(writer.ReadLine(), std::string("released"));
    writer.WriteLine("quit");
    writer.Wait();
}

QTEST_MAIN(ViewerWindowTest)
#include "ViewerWindowTest.moc"
