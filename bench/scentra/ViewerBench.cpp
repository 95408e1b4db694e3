// The viewer on a large log, through its real main window:
//   scentra_viewer_bench FILE [--open-only] [--grow LINES] [--trace-stalls MS]
//   scentra_viewer_bench --live
// Opens FILE with File > Open Log and measures, in one run: the time until the grid is filled
// and the window idle (and the processor time the process took meanwhile), a filter pass
// (uncheck and check again the first source), a search for a text only the oldest entry holds,
// a refresh after the file grew by LINES lines (1,000 unless told; 0 leaves the refresh out),
// and a paint of the grid and Down keys with only the top five rows shown; the peak memory of
// the process (before the log, after the fill, after the filter, during the refresh alone and
// at the end), and for each piece of work the longest stall of the event loop (the largest gap
// between two turns of it, and when it began). One line of key=value figures goes to standard
// output. The lines the refresh needs are appended to FILE and cut off again at the end.
// --open-only stops after the fill (for a profile of the open); --trace-stalls prints every
// stall longer than MS to standard error, with the window's timers that were running before
// and after it. --live: a live channel of 5,000 entries (this process the writer, in a namespace
// of its own), the window on it, then Refresh while the writer holds the channel's semaphore
// (the snapshot waits for it, then reads without it and lets the entries settle) and Refresh
// with the semaphore free: the time until idle and the longest stall of each.
#include <stdlib.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CFindDlg.h"
#include "CLogGridView.h"
#include "CLogViewerDlg.h"
#include "LogGridModel.h"
#include "Logging/SharedMemLog.h"
#include "ModalHost.h"
#include "ViewerIds.h"
#include "platform/AppData.h"
#include "platform/NamedSemaphore.h"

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

// How long the thread has run and how long it has waited for a processor, in nanoseconds.
class ThreadTimes {
public:
    ThreadTimes() : schedstat_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~ThreadTimes() {
        if (schedstat_ >= 0) {
            ::close(schedstat_);
        }
    }
    ThreadTimes(const ThreadTimes&) = delete;
    ThreadTimes& operator=(const ThreadTimes&) = delete;
    qint64 Cpu() const {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    // Time spent runnable but not running (scheduler statistics); 0 where the kernel keeps none.
    qint64 Waited() const {
        char text[128];
        const ssize_t got = schedstat_ >= 0 ? ::pread(schedstat_, text, sizeof text - 1, 0) : -1;
        if (got <= 0) {
            return 0;
        }
        text[got] = '\0';
        unsigned long long ran = 0;
        unsigned long long waited = 0;
        return std::sscanf(text, "%llu %llu", &ran, &waited) == 2 ? static_cast<qint64>(waited) : 0;
    }

private:
    int schedstat_;
};

// The longest time between two turns of the event loop: a zero-time timer fires once a turn.
// Of that gap, also how much the thread ran and how long it waited for a processor (on a
// machine with other work, the rest of a gap is time the process was not running at all).
class StallMeter {
public:
    StallMeter() {
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 cpu = times_.Cpu();
            const qint64 waited = times_.Waited();
            if (last_ >= 0 && now - last_ > longest_) {
                longest_ = now - last_;
                longestEnd_ = now;
                longestCpu_ = cpu - lastCpu_;
                longestWaited_ = waited - lastWaited_;
            }
            if (trace_ && last_ >= 0 && now - last_ > traceNs_) {
                std::fprintf(stderr,
                             "stall %.1f ms (ran %.1f, waited %.1f) at %.0f ms: timers %s, "
                             "then %s\n",
                             static_cast<double>(now - last_) / 1e6,
                             static_cast<double>(cpu - lastCpu_) / 1e6,
                             static_cast<double>(waited - lastWaited_) / 1e6,
                             static_cast<double>(last_ - start_) / 1e6, lastTimers_.c_str(),
                             trace_().c_str());
            }
            if (trace_) {
                lastTimers_ = trace_();
            }
            last_ = now;
            lastCpu_ = times_.Cpu();
            lastWaited_ = times_.Waited();
            ++ticks_;
        });
        tick_.start(0);
        clock_.start();
    }
    void Reset() {
        last_ = clock_.nsecsElapsed();
        lastCpu_ = times_.Cpu();
        lastWaited_ = times_.Waited();
        start_ = last_;
        longest_ = longestCpu_ = longestWaited_ = 0;
        longestEnd_ = last_;
    }
    // Prints every gap longer than `ms` with what `timers` tells of the window before and after.
    void Trace(double ms, std::function<std::string()> timers) {
        traceNs_ = static_cast<qint64>(ms * 1e6);
        trace_ = std::move(timers);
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
    // Of the longest gap: the time the thread ran, and the time it waited for a processor.
    double LongestCpuMs() const { return static_cast<double>(longestCpu_) / 1e6; }
    double LongestWaitedMs() const { return static_cast<double>(longestWaited_) / 1e6; }

private:
    QTimer tick_;
    QElapsedTimer clock_;
    ThreadTimes times_;
    qint64 last_ = -1;
    qint64 lastCpu_ = 0;
    qint64 lastWaited_ = 0;
    qint64 start_ = 0;
    qint64 longest_ = 0;
    qint64 longestEnd_ = 0;
    qint64 longestCpu_ = 0;
    qint64 longestWaited_ = 0;
    long ticks_ = 0;
    qint64 traceNs_ = 0;
    std::function<std::string()> trace_;
    std::string lastTimers_;
};

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) {
            return std::stol(line.substr(length));
        }
    }
    return -1;
}

long PeakKb() {
    return StatusKb("VmHWM:");
}

long ResidentKb() {
    return StatusKb("VmRSS:");
}

// Starts the peak again from what is resident now (Linux 4.0 and later); false where it cannot.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

double CpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Lines as the control writes them (and gen_log.py generates): a timestamp, a source of 1 to
// 3 and a few words, CR LF ended.
std::string GrownLines(int count) {
    static const char* const kWords[] = {"Scanner", "item",  "fed",  "pocket", "MICR",   "read",
                                         "image",   "front", "rear", "IQA",    "passed", "line"};
    std::mt19937 random(7);
    std::string text;
    for (int i = 0; i < count; ++i) {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "23:59:%02d.%03d %d", i / 1000 % 60, i % 1000,
                      1 + static_cast<int>(random() % 3));
        text += stamp;
        for (unsigned w = 0, n = 3 + random() % 8; w < n; ++w) {
            text += ' ';
            text += kWords[random() % std::size(kWords)];
        }
        text += "\r\n";
    }
    return text;
}

bool AppendToFile(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string ActiveTimers(CLogViewerDlg& window) {
    std::string names;
    for (const auto& [id, name] :
         {std::pair{kLoadTimer, "load"}, std::pair{kFillTimer, "fill"},
          std::pair{kFilterTimer, "filter"}, std::pair{kSearchTimer, "search"}}) {
        if (window.Timer(id)->isActive()) {
            names += names.empty() ? name : std::string("+") + name;
        }
    }
    return names.empty() ? "none" : names;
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

// The --live run (see the top of the file).
int RunLive(int argc, char** argv) {
    char folder[] = "/tmp/scentra-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return 1;
    }
    ::setenv(platform::kAppDataEnvVar, folder, 1);
    ::setenv("CHECKSUITE_IPC_PREFIX", ("scb" + std::to_string(::getpid())).c_str(), 1);
    int status = 1;
    {
        SharedMemLog writer("ZelvarLog");
        if (!writer.OpenForWrite(SharedMemLog::kDefaultCapacity, SharedMemLog::kDefaultSlotSize)) {
            std::fprintf(stderr, "cannot make the live channel\n");
            return 1;
        }
        for (int i = 0; i < SharedMemLog::kDefaultCapacity; ++i) {
            writer.Append("12:00:00." + std::to_string(i % 1000) + " " + std::to_string(1 + i % 3) +
                          " live entry " + std::to_string(i) + std::string(150, 'x'));
        }
        QApplication app(argc, argv);
        BenchHost host{QString()};
        ViewerOptions options;
        options.showSplash = false;
        CLogViewerDlg window(host, options);
        window.Initialize();
        window.show();
        StallMeter stalls;
        if (std::getenv("BENCH_TRACE") != nullptr) {
            stalls.Trace(25, [&window] { return ActiveTimers(window); });
        }
        QElapsedTimer clock;
        clock.start();
        UntilIdle(window, clock);
        const int rows = window.Model()->rowCount();
        std::string figures;
        const auto add = [&figures](const char* key, double value, int decimals = 0) {
            char text[96];
            std::snprintf(text, sizeof text, "%s%s=%.*f", figures.empty() ? "" : " ", key, decimals,
                          value);
            figures += text;
        };
        add("live_rows", rows);

        platform::NamedSemaphore held;
        const bool holding = held.OpenExisting(writer.IsGlobal() ? writer.GlobalSemaphoreName()
                                                                 : writer.LocalSemaphoreName()) &&
                             held.Wait() == platform::NamedSemaphore::WaitResult::Acquired;
        stalls.Reset();
        clock.start();
        window.Logic().OnCommand(kRefreshButton);
        add("live_held_ms", UntilIdle(window, clock));
        add("live_held_stall_ms", stalls.LongestMs(), 1);
        const int heldRows = window.Model()->rowCount();
        if (holding) {
            held.Release();
        }
        stalls.Reset();
        clock.start();
        window.Logic().OnCommand(kRefreshButton);
        add("live_ms", UntilIdle(window, clock));
        add("live_stall_ms", stalls.LongestMs(), 1);
        const bool ok = holding && rows == SharedMemLog::kDefaultCapacity && heldRows == rows &&
                        window.Model()->rowCount() == rows && host.boxes == 0;
        add("ok", ok ? 1 : 0);
        std::printf("%s\n", figures.c_str());
        std::fflush(stdout);
        window.hide();
        status = ok ? 0 : 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(std::string(folder), ignored);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--live") {
        return RunLive(argc, argv);
    }
    const char* file = nullptr;
    bool openOnly = false;
    int growLines = 1000;
    double traceMs = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--open-only") {
            openOnly = true;
        } else if (arg == "--grow" && i + 1 < argc) {
            growLines = std::atoi(argv[++i]);
        } else if (arg == "--trace-stalls" && i + 1 < argc) {
            traceMs = std::atof(argv[++i]);
        } else if (file == nullptr && arg.rfind("--", 0) != 0) {
            file = argv[i];
        } else {
            file = nullptr;
            break;
        }
    }
    if (file == nullptr) {
        std::fprintf(stderr, "usage: %s FILE [--open-only] [--grow LINES] [--trace-stalls MS]\n",
                     argv[0]);
        return 2;
    }
    std::error_code sizeError;
    const auto fileBytes = std::filesystem::file_size(file, sizeError);
    if (sizeError) {
        std::fprintf(stderr, "cannot read %s\n", file);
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
    BenchHost host(QString::fromLocal8Bit(file));
    ViewerOptions options;
    options.showSplash = false;
    CLogViewerDlg window(host, options);
    window.Initialize();
    window.show();
    StallMeter stalls;
    if (traceMs >= 0) {
        stalls.Trace(traceMs, [&window] { return ActiveTimers(window); });
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const long baseKb = PeakKb();
    std::string figures;
    const auto add = [&figures](const char* key, double value, int decimals = 0) {
        char text[96];
        std::snprintf(text, sizeof text, "%s%s=%.*f", figures.empty() ? "" : " ", key, decimals,
                      value);
        figures += text;
    };

    QElapsedTimer clock;
    if (traceMs >= 0) {
        std::fprintf(stderr, "-- open\n");
    }
    stalls.Reset();
    double cpu = CpuMs();
    clock.start();
    window.Logic().OnCommand(kOpenLogCommand);
    double loadMs = -1;
    const double fillMs = UntilIdle(window, clock, &loadMs);
    const double fillCpu = CpuMs() - cpu;
    const int rows = window.Model()->rowCount();
    add("rows", rows);
    add("load_ms", loadMs);
    add("fill_ms", fillMs);
    add("fill_cpu_ms", fillCpu);
    add("fill_stall_ms", stalls.LongestMs(), 1);
    add("fill_stall_at_ms", stalls.LongestStartMs());
    add("fill_stall_ran_ms", stalls.LongestCpuMs(), 1);
    add("fill_stall_waited_ms", stalls.LongestWaitedMs(), 1);
    const long fillPeakKb = PeakKb();
    bool ok = rows > 0 && host.boxes == 0;

    if (!openOnly) {
        if (traceMs >= 0) {
            std::fprintf(stderr, "-- filter\n");
        }
        auto* box = qobject_cast<QAbstractButton*>(window.Control(kSource1Box));
        stalls.Reset();
        clock.start();
        box->click();
        const double filterOffMs = UntilIdle(window, clock);
        clock.start();
        box->click();
        const double filterOnMs = UntilIdle(window, clock);
        add("filter_off_ms", filterOffMs);
        add("filter_on_ms", filterOnMs);
        add("filter_ms", filterOffMs + filterOnMs);
        add("filter_stall_ms", stalls.LongestMs(), 1);
        add("filter_stall_at_ms", stalls.LongestStartMs());
        add("filter_stall_ran_ms", stalls.LongestCpuMs(), 1);
        add("filter_stall_waited_ms", stalls.LongestWaitedMs(), 1);
        add("filter_peak_kb", static_cast<double>(PeakKb()));

        if (traceMs >= 0) {
            std::fprintf(stderr, "-- search\n");
        }
        stalls.Reset();
        clock.start();
        window.Logic().OnCommand(kFindButton);
        add("search_ms", UntilIdle(window, clock));
        add("search_stall_ms", stalls.LongestMs(), 1);
        add("search_stall_at_ms", stalls.LongestStartMs());
        add("search_stall_ran_ms", stalls.LongestCpuMs(), 1);
        add("search_stall_waited_ms", stalls.LongestWaitedMs(), 1);
        const bool foundOldest = window.Logic().SelectedRow() == rows && host.boxes == 0;
        add("found_oldest", foundOldest ? 1 : 0);
        ok = ok && foundOldest;
    }

    // The peak of the open, the filter and the search.
    const long peakKb = PeakKb();
    if (!openOnly && growLines > 0) {
        // The file grows by `growLines` lines and Refresh is pressed: the time until the grid
        // is filled again and the window idle, and the peak memory of that alone against what
        // the open left resident.
        if (traceMs >= 0) {
            std::fprintf(stderr, "-- refresh\n");
        }
        const long beforeKb = ResidentKb();
        const bool peakReset = ResetPeak();
        const bool grown = AppendToFile(file, GrownLines(growLines));
        stalls.Reset();
        cpu = CpuMs();
        clock.start();
        window.Logic().OnCommand(kRefreshButton);
        add("refresh_ms", UntilIdle(window, clock));
        add("refresh_cpu_ms", CpuMs() - cpu);
        add("refresh_stall_ms", stalls.LongestMs(), 1);
        add("refresh_stall_at_ms", stalls.LongestStartMs());
        add("refresh_stall_ran_ms", stalls.LongestCpuMs(), 1);
        add("refresh_stall_waited_ms", stalls.LongestWaitedMs(), 1);
        add("refresh_before_kb", static_cast<double>(beforeKb));
        add("refresh_peak_kb", peakReset ? static_cast<double>(PeakKb()) : -1);
        const int grownRows = window.Model()->rowCount();
        add("refresh_rows", grownRows);
        ok = ok && grown && grownRows == rows + growLines && host.boxes == 0;
        std::filesystem::resize_file(file, fileBytes, sizeError);
        ok = ok && !sizeError;
    }

    if (!openOnly) {
        // Only the top five rows shown (as a filter pass would leave them): a paint of the grid
        // and Down from each of them, the last one included (where there is no row to go to).
        CLogGridView& grid = *window.Grid();
        const int total = window.Model()->rowCount();
        for (int row = 5; row < total; ++row) {
            grid.SetRowHiddenQuietly(row, true);
        }
        grid.FlushRowChanges();
        grid.scrollTo(window.Model()->index(0, 1), QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
        std::vector<double> paints;
        for (int i = 0; i < 11; ++i) {
            clock.start();
            grid.viewport()->repaint();
            paints.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        grid.setCurrentIndex(window.Model()->index(0, 1));
        double downMs = 0;
        for (int i = 0; i < 5; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            clock.start();
            QApplication::sendEvent(&grid, &press);
            downMs = std::max(downMs, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        add("paint_top5_ms", Median(paints), 2);
        add("paint_top5_max_ms", *std::max_element(paints.begin(), paints.end()), 2);
        add("down_top5_max_ms", downMs, 2);
        ok = ok && grid.currentIndex().row() == 4;
    }

    add("base_kb", static_cast<double>(baseKb));
    add("fill_peak_kb", static_cast<double>(fillPeakKb));
    add("peak_kb", static_cast<double>(peakKb));
    add("ok", ok ? 1 : 0);
    std::printf("%s\n", figures.c_str());
    std::fflush(stdout);
    window.hide();
    std::string cleanup = std::string(folder);
    std::error_code ignored;
    std::filesystem::remove_all(cleanup, ignored);
    return ok ? 0 : 1;
}
