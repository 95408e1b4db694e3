/*
 * Test helpers for the viewer's window tests. ViewerFolder gives each test its own data folder,
 * with a Logging folder for log and preference files. ScriptedHost answers every dialog, message
 * box and file chooser from queues the test fills, and records what it was shown. StartViewer and
 * the grid readers drive a main window, counting rows from 1. LiveWriter and SmtpServer run peer
 * processes that talk in text lines.
 */
#include "ViewerTestSupport.h"

#include <stdlib.h>

#include <QAbstractButton>
#include <QAction>
#include <QHeaderView>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "CLogGridView.h"
#include "CSplashDlg.h"
#include "LogGridModel.h"
#include "PreferencesFile.h"
#include "ViewerIds.h"
#include "platform/AppData.h"
#include "testsupport/IpcPrefix.h"

namespace scentra::test {

ViewerFolder::ViewerFolder() {
    ::setenv(platform::kAppDataEnvVar, folder_.Path().c_str(), 1);
    UsePrivateIpcNamespace();
    // Made at once so WriteLog and WritePreferences can open files in it with no further setup.
    std::filesystem::create_directories(Logging());
}

ViewerFolder::~ViewerFolder() {
    ::unsetenv(platform::kAppDataEnvVar);
}

std::filesystem::path ViewerFolder::Logging() const {
    return folder_.Path() / "Corvellan" / "Logging";
}

std::filesystem::path ViewerFolder::WriteLog(const std::string& name,
                                             const std::vector<std::string>& lines) const {
    const std::filesystem::path path =
        name.find('/') == std::string::npos ? Logging() / name : std::filesystem::path(name);
    // Binary mode keeps each line ending a single LF, the last line included.
    std::ofstream out(path, std::ios::binary);
    for (const std::string& line : lines) {
        out << line << '\n';
    }
    return path;
}

void ViewerFolder::WritePreferences(const std::string& ini) const {
    std::ofstream(Logging() / "ScentraPreferences.ini", std::ios::binary) << ini;
}

std::string ViewerFolder::Preference(const std::string& section, const std::string& key) const {
    const CPreferencesFile file(Logging() / "ScentraPreferences.ini");
    // The tests compare against "<absent>" to tell a missing key from an empty value.
    return file.ReadString(section, key, "<absent>");
}

std::string Entry(int seq, int source, const std::string& description) {
    char stamp[32];
    // Seq 120 gives 8 hours, 0 minutes, 0 seconds, 120 ms, so "08:00:00.120". The hour is 8 plus a
    // value taken modulo 16, so it stays between 08 and 23.
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", 8 + seq / 3600000 % 16,
                  seq / 60000 % 60, seq / 1000 % 60, seq % 1000);
    return std::string(stamp) + " " + std::to_string(source) + " " + description;
}

std::vector<std::string> Entries(int count) {
    std::vector<std::string> lines;
    for (int seq = 1; seq <= count; ++seq) {
        // Seq 1, 2, 3, 4 give sources 1, 2, 3, 1.
        lines.push_back(Entry(seq, (seq - 1) % 3 + 1, "entry " + std::to_string(seq)));
    }
    return lines;
}

int ScriptedHost::Exec(QDialog& dialog) {
    // The title is recorded before any handler runs, so every dialog counts in dialogTitles,
    // answered or not.
    dialogTitles.push_back(dialog.windowTitle());
    if (!dialogs.empty()) {
        DialogHandler handler = std::move(dialogs.front());
        dialogs.pop_front();
        return handler(dialog);
    }
    // With no handler left, the splash is accepted so StartViewer gets through start-up, and every
    // other dialog is rejected.
    return dynamic_cast<CSplashDlg*>(&dialog) != nullptr ? QDialog::Accepted : QDialog::Rejected;
}

MessageAnswer ScriptedHost::Message(QWidget*, const QString& text, const QString& caption,
                                    MessageIcon icon, MessageButtons buttons) {
    // The box is recorded first so onBox can read it as boxes.back().
    boxes.push_back({text, caption, icon, buttons});
    if (onBox) {
        onBox(boxes.back());
    }
    // OK-only boxes answer at once and leave the answers queue untouched for the Yes/No boxes.
    if (buttons == MessageButtons::kOk) {
        return MessageAnswer::kOk;
    }
    if (answers.empty()) {
        return MessageAnswer::kNo;
    }
    const MessageAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<QString> ScriptedHost::ChooseFile(QWidget*, bool, const QString& filter,
                                                const QString&, const QString& initialPath) {
    fileFilters.push_back(filter);
    fileInitialPaths.push_back(initialPath);
    if (onFileDialog) {
        onFileDialog();
    }
    if (files.empty()) {
        return std::nullopt;
    }
    // A queued nullopt is used up like a file name and counts as a cancel, as an empty queue does.
    const bool chosen = files.front().has_value();
    const QString answer = chosen ? *files.front() : QString();
    files.pop_front();
    if (!chosen) {
        return std::nullopt;
    }
    return answer;
}

Viewer StartViewer(ScriptedHost& host, ViewerOptions options) {
    Viewer viewer;
    viewer.window = std::make_unique<CLogViewerDlg>(host, options);
    // The tester is attached before Initialize, so it checks the model from the first fill onward.
    viewer.tester = std::make_unique<QAbstractItemModelTester>(
        viewer.window->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    viewer.window->Initialize();
    viewer.window->show();
    // A window that is never exposed only gives a warning; the test goes on.
    if (!QTest::qWaitForWindowExposed(viewer.window.get())) {
        qWarning("the main window was not exposed");
    }
    // The viewer is handed back only after the start-up load and fill have ended.
    WaitNotBusy(*viewer.window);
    return viewer;
}

bool WaitNotBusy(CLogViewerDlg& window, int timeoutMs) {
    // A search begins on its timer before the window turns busy, so the slice timers count too.
    return QTest::qWaitFor(
        [&] {
            for (int id : {kFillTimer, kFilterTimer, kSearchTimer, kLoadTimer}) {
                if (window.Timer(id)->isActive()) {
                    return false;
                }
            }
            // Done only when no slice timer is active and the state is not busy.
            return window.Logic().State() != LogViewerLogic::WindowState::kBusy;
        },
        timeoutMs);
}

QString CellText(CLogViewerDlg& window, int row, int column) {
    // Rows are counted from 1 here and from 0 in the model.
    return window.Model()->index(row - 1, column).data().toString();
}

bool RowHidden(CLogViewerDlg& window, int row) {
    return window.Grid()->isRowHidden(row - 1);
}

std::vector<QString> ShownDescriptions(CLogViewerDlg& window) {
    std::vector<QString> shown;
    const int rows = window.Model()->rowCount();
    for (int row = 1; row <= rows; ++row) {
        if (!RowHidden(window, row)) {
            // Column 3 is the description.
            shown.push_back(CellText(window, row, 3));
        }
    }
    return shown;
}

int TopRow(CLogViewerDlg& window) {
    // With no row at the top, rowAt gives -1, so this returns 0.
    return window.Grid()->rowAt(0) + 1;
}

bool Enabled(CLogViewerDlg& window, int id) {
    // A control is looked up before an action; an id that is neither counts as disabled.
    if (QWidget* widget = window.Control(id)) {
        return widget->isEnabled();
    }
    if (QAction* action = window.Action(id)) {
        return action->isEnabled();
    }
    return false;
}

LiveWriter::LiveWriter(const std::string& channel, int capacity, int slotSize)
    : process_(std::make_unique<PeerProcess>(std::vector<std::string>{
          SCENTRA_LIVE_WRITER, channel, std::to_string(capacity), std::to_string(slotSize)})) {
    // The writer's first line is "open" when the channel could be opened.
    open_ = process_->ReadLine() == "open";
}

bool LiveWriter::Append(const std::string& text) {
    process_->WriteLine("append " + text);
    return process_->ReadLine() == "ok";
}

int LiveWriter::Count() {
    process_->WriteLine("count");
    const std::string answer = process_->ReadLine();
    // "count 5" gives 5; any other answer gives -1.
    return answer.rfind("count ", 0) == 0 ? std::stoi(answer.substr(6)) : -1;
}

LiveWriter::~LiveWriter() {
    // The writer is told to quit and then waited for, so it never outlives the test.
    process_->WriteLine("quit");
    process_->Wait();
}

SmtpServer::SmtpServer(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/python3", SCENTRA_SMTP_SERVERS};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<PeerProcess>(argv);
    // This first read gets a longer wait than the default. If the line is not "port N", port_
    // stays 0, which the tests check for.
    const std::string line = process_->ReadLine(20000);
    if (line.rfind("port ", 0) == 0) {
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    }
}

SmtpServer::~SmtpServer() {
    process_->WriteLine("stop");
    // If "stop" does not end the server within the wait, it is killed and waited for again.
    if (process_->Wait(5000) == -1) {
        process_->Kill();
        process_->Wait();
    }
}

}  // namespace scentra::test
