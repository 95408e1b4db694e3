// The viewer on a large log, through its real main window:
//   scentra_viewer_bench FILE
// Opens FILE with File > Open Log and measures, in one run: the time until the grid is filled
// and the window idle, a filter pass (uncheck and check again the first source), a search for a
// text only the oldest entry holds, the peak memory of the process (before the log, after the
// fill, after the filter and at the end), and for each the longest stall of the event loop (the
// largest gap between two turns of it; for the fill also when it began). One line of key=value
// figures goes to standard output.
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "CFindDlg.h"
#include "CLogViewerDlg.h"
#include "LogGridModel.h"
#include "ModalHost.h"
#include "ViewerIds.h"
#include "platform/AppData.h"

using namespace scentra;

namespace {

constexpr const char* kMarker = "oldest-entry-marker";

// Answers the viewer's dialogs without a person: the file dialog with the log, the Find dialog
// with the marker.
class BenchHost : public ModalHost {
public:
    explicit BenchHost(QString file) : file_(std::move(file)) {}
    int Exec(QDialog& dialog) override {
        if (auto* find = dynamic_cast<CFindDlg*>(&dialog)) {
            find->TextBox()->setEditText(QString::fromLatin1(kMarker));
            find->FindNextButton()->click();
            return dialog.result();
        }
        return QDialog::Rejected;
    }
    MessageAnswer Message(QWidget*, const QString& text, const QString&, MessageIcon,
                          MessageButtons) override {
        std::fprintf(stderr, "box: %s\n", text.toLocal8Bit().constData());
        ++boxes;
        return MessageAnswer::kOk;
    }
    std::optional<QString> ChooseFile(QWidget*, bool, const QString&, const QString&,
                                      const QString&) override {
        return file_;
    }
    int boxes = 0;

private:
    QString file_;
};

// The longest time between two turns of the event loop: a zero-time timer fires once a turn.
class StallMeter {
public:
    StallMeter() {
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0 && now - last_ > longest_) {
                longest_ = now - last_;
                longestEnd_ = now;
            }
            last_ = now;
            ++ticks_;
        });
        tick_.start(0);
        clock_.start();
    }
    void Reset() {
        last_ = clock_.nsecsElapsed();
        start_ = last_;
        longest_ = 0;
        longestEnd_ = last_;
    }
    // When the longest gap began, in milliseconds after the last Reset.
    double LongestStartMs() const {
        return static_cast<double>(longestEnd_ - longest_ - start_) / 1e6;
    }
    // The longest gap so far, once the loop has turned again: the turn that ended a piece of
    // work may itself have been the longest.
    double LongestMs() {
        const long ticks = ticks_;
        while (ticks_ == ticks) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return static_cast<double>(longest_) / 1e6;
    }

private:
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 start_ = 0;
    qint64 longest_ = 0;
    qint64 longestEnd_ = 0;
    long ticks_ = 0;
};

long PeakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

bool Busy(CLogViewerDlg& window) {
    for (int id : {kFillTimer, kFilterTimer, kSearchTimer, kLoadTimer}) {
        if (window.Timer(id)->isActive()) {
            return true;
        }
    }
    return window.Logic().State() == LogViewerLogic::WindowState::kBusy;
}

// Runs the event loop until the window is idle; the milliseconds since `start`. With `loadMs`,
// also when the reading of the file was over and the fill began (to a few milliseconds).
double UntilIdle(CLogViewerDlg& window, const QElapsedTimer& start, double* loadMs = nullptr) {
    while (Busy(window)) {
        if (loadMs != nullptr && *loadMs < 0 && window.Timer(kFillTimer)->isActive()) {
            *loadMs = static_cast<double>(start.nsecsElapsed()) / 1e6;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return static_cast<double>(start.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    // An empty data folder and shared-object namespace of its own: the window starts with no log.
    char folder[] = "/tmp/scentra-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return 1;
    }
    ::setenv(platform::kAppDataEnvVar, folder, 1);
    ::setenv("CHECKSUITE_IPC_PREFIX", ("scb" + std::to_string(::getpid())).c_str(), 1);

    QApplication app(argc, argv);
    BenchHost host(QString::fromLocal8Bit(argv[1]));
    ViewerOptions options;
    options.showSplash = false;
    CLogViewerDlg window(host, options);
    window.Initialize();
    window.show();
    StallMeter stalls;
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const long baseKb = PeakKb();

    QElapsedTimer clock;
    stalls.Reset();
    clock.start();
    window.Logic().OnCommand(kOpenLogCommand);
    double loadMs = -1;
    const double fillMs = UntilIdle(window, clock, &loadMs);
    const double fillStall = stalls.LongestMs();
    const double fillStallAt = stalls.LongestStartMs();
    const int rows = window.Model()->rowCount();
    const long fillPeakKb = PeakKb();

    auto* box = qobject_cast<QAbstractButton*>(window.Control(kSource1Box));
    stalls.Reset();
    clock.start();
    box->click();
    const double filterOffMs = UntilIdle(window, clock);
    clock.start();
    box->click();
    const double filterOnMs = UntilIdle(window, clock);
    const double filterStall = stalls.LongestMs();
    const double filterStallAt = stalls.LongestStartMs();
    const long filterPeakKb = PeakKb();

    stalls.Reset();
    clock.start();
    window.Logic().OnCommand(kFindButton);
    const double searchMs = UntilIdle(window, clock);
    const double searchStall = stalls.LongestMs();
    const double searchStallAt = stalls.LongestStartMs();
    const bool foundOldest = window.Logic().SelectedRow() == rows && host.boxes == 0;

    std::printf(
        "rows=%d load_ms=%.0f fill_ms=%.0f fill_stall_ms=%.1f fill_stall_at_ms=%.0f "
        "filter_off_ms=%.0f filter_on_ms=%.0f "
        "filter_ms=%.0f filter_stall_ms=%.1f filter_stall_at_ms=%.0f search_ms=%.0f "
        "search_stall_ms=%.1f search_stall_at_ms=%.0f "
        "found_oldest=%d base_kb=%ld fill_peak_kb=%ld filter_peak_kb=%ld peak_kb=%ld\n",
        rows, loadMs, fillMs, fillStall, fillStallAt, filterOffMs, filterOnMs,
        filterOffMs + filterOnMs, filterStall, filterStallAt, searchMs, searchStall, searchStallAt,
        foundOldest ? 1 : 0, baseKb, fillPeakKb, filterPeakKb, PeakKb());
    std::fflush(stdout);
    window.hide();
    std::string cleanup = std::string(folder);
    std::error_code ignored;
    std::filesystem::remove_all(cleanup, ignored);
    return foundOldest ? 0 : 1;
}
