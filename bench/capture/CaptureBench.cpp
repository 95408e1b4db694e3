// capture_bench [documents] [app|floor]
//
// Runs the real capture window (offscreen unless a display is asked for) on the simulated
// scanner fed without pauses: four images per document, saved and decoded. In the same process
// it measures the floor: the same image bytes decoded and written to files with nothing else.
// The two take turns, a slice of the floor after every kSlice documents the window has counted
// (the window's event loop waits meanwhile), so that both meet the same load from the rest of
// the machine. Prints documents per second, processor time per document, and the longest
// stretch the event loop was kept from its work. Naming one part runs only that part, in one
// piece (for profiling it alone).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ManualSite.h"
#include "RecordingEvents.h"
#include "SimulatedScanner.h"
#include "core/ItemImages.h"
#include "platform/ProfileFile.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/TempFolder.h"
#include "widgets/CCaptureApp.h"
#include "widgets/CCaptureDialog.h"

namespace fs = std::filesystem;

namespace {

double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Figures {
    double wall = 0;
    double cpu = 0;
};

// The bytes the scanner delivers for each document of its pool, side by side with the kind.
std::vector<std::vector<simscanner::Bytes>> PoolBytes(const fs::path& generic,
                                                      const fs::path& driver,
                                                      const fs::path& logging, int poolSize) {
    ManualSite site;
    RecordingEvents events;
    simscanner::SimulatorConfig config;
    config.options = {generic, driver};
    config.loggingFolder = logging;
    simscanner::SimulatorSettings settings;
    settings.docsPerMinute = 0;
    settings.hopperDocuments = poolSize;
    settings.imagePoolSize = poolSize;
    settings.iqaDefectPercent = 0;
    settings.otherStatusPercent = 0;
    config.fixedSettings = std::make_unique<simscanner::SimulatorSettings>(settings);
    simscanner::SimulatedScanner scanner(site, events, std::move(config));
    scanner.Startup();
    site.RunAll();
    scanner.ApplyOptions();
    site.RunAll();
    scanner.StartFeeding(0, 0);
    std::vector<std::vector<simscanner::Bytes>> pool;
    while (site.RunOne()) {
        if (!events.events.empty() && events.events.back() == "NewItem") {
            events.events.clear();
            std::vector<simscanner::Bytes> doc;
            for (int side = 0; side < 2; ++side) {
                for (int kind = 0; kind < 2; ++kind) {
                    const auto* p =
                        reinterpret_cast<const std::uint8_t*>(scanner.GetImageAddress(side, kind));
                    doc.emplace_back(p, p + scanner.GetImageSize(side, kind));
                }
            }
            pool.push_back(std::move(doc));
        }
    }
    return pool;
}

// Decodes and writes the pool's documents in turn, as many as asked for so far.
class FloorRunner {
public:
    FloorRunner(const std::vector<std::vector<simscanner::Bytes>>& pool, fs::path folder)
        : pool_(pool), folder_(std::move(folder)) {
        fs::create_directories(folder_);
    }

    int Done() const { return done_; }
    const Figures& Total() const { return total_; }

    void RunUpTo(int documents) {
        const double cpu0 = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        for (; done_ < documents; ++done_) {
            const auto& doc = pool_[static_cast<std::size_t>(done_) % pool_.size()];
            for (std::size_t i = 0; i < doc.size(); ++i) {
                const std::string name = capture::ItemImages::FileName(
                    (folder_ / "floor").string(), done_ + 1, static_cast<int>(i), "TIF");
                const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    [[maybe_unused]] ssize_t n = ::write(fd, doc[i].data(), doc[i].size());
                    ::close(fd);
                }
                QImage image;
                capture::DecodeImage(doc[i].data(), doc[i].size(), image);
            }
        }
        total_.wall += static_cast<double>(wall.nsecsElapsed()) * 1e-9;
        total_.cpu += CpuSeconds() - cpu0;
    }

private:
    const std::vector<std::vector<simscanner::Bytes>>& pool_;
    fs::path folder_;
    int done_ = 0;
    Figures total_;
};

// Documents per turn. The window shows what changed on a clock, so each turn of the floor costs
// it one more showing when it resumes; turns much shorter than this would count that against it.
constexpr int kSlice = 100;

// The stages of the window's life the event loop is watched in.
enum Stage { kStartingUp, kApplying, kFeeding, kStages };
const char* const kStageName[kStages] = {"starting up", "applying options", "feeding"};

struct AppRun {
    Figures total;     // from the Start Feeding click until the run is over
    Figures startup;   // from showing the window until Start is enabled
    Figures applying;  // from the click until the first item was counted
    std::int64_t longestGapNs[kStages] = {};
    std::int64_t longestTaskNs = 0;
    int boxes = 0;
    bool countShown = false;
};

// The capture window fed `documents` documents from the Start Feeding click until the run is
// over; with a floor, a slice of it runs after every kSlice documents counted, outside the
// application's figures.
AppRun RunApplication(int documents, FloorRunner* floor) {
    AppRun run;
    const double shown = CpuSeconds();
    QElapsedTimer sinceShown;
    sinceShown.start();
    CCaptureDialog dialog(simscanner::SimulatedScanner::Register());
    dialog.SetMessageHandler(
        [&](const std::string&, const std::string&, capture::BoxButtons, capture::BoxIcon) {
            ++run.boxes;
            return capture::BoxResult::No;
        });
    dialog.Site().SetObserver([&](std::chrono::nanoseconds t) {
        run.longestTaskNs = std::max<std::int64_t>(run.longestTaskNs, t.count());
    });
    auto* start = dialog.findChild<QPushButton*>("startButton");
    // Items counted so far, as the window's logic has them (the box shows them a little later).
    auto counted = [&] { return dialog.Logic().PocketCount(); };
    // A zero timer runs whenever the event loop gets round to it; the longest gap between
    // two runs is the longest time the loop was kept busy by one piece of work.
    Stage stage = kStartingUp;
    QElapsedTimer sinceTick;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    std::function<void()> onFirstItem;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (stage == kApplying && counted() > 0) {
            stage = kFeeding;
            onFirstItem();
        }
        run.longestGapNs[stage] =
            std::max<std::int64_t>(run.longestGapNs[stage], sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    sinceTick.start();
    heartbeat.start();
    dialog.show();
    while (!start->isEnabled()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    run.startup = {static_cast<double>(sinceShown.nsecsElapsed()) * 1e-9, CpuSeconds() - shown};

    // The application's time: all of it but the floor's slices.
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    auto appCpu = [&] { return CpuSeconds() - cpu0 - (floor ? floor->Total().cpu : 0.0); };
    auto appWall = [&] {
        return static_cast<double>(wall.nsecsElapsed()) * 1e-9 -
               (floor ? floor->Total().wall : 0.0);
    };
    onFirstItem = [&] { run.applying = {appWall(), appCpu()}; };
    stage = kApplying;
    wall.start();
    sinceTick.restart();
    start->click();
    while (!(counted() == documents && start->isEnabled())) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const int now = counted();
        if (floor != nullptr && now >= floor->Done() + kSlice) {
            floor->RunUpTo(now - now % kSlice);
            // The loop was waiting for the floor, not kept busy by the window.
            sinceTick.restart();
        }
    }
    run.total = {appWall(), appCpu()};
    // What the operator sees at the end: the last count.
    run.countShown =
        dialog.findChild<QLineEdit*>("pocketCount")->text() == QString::number(documents);
    heartbeat.stop();
    dialog.close();
    while (dialog.isVisible()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int documents = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const std::string part = argc > 2 ? argv[2] : "";
    const bool runApp = part != "floor";
    const bool runFloor = part != "app";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    UsePrivateIpcNamespace();
    TempFolder temp;
    ::setenv("CHECKSUITE_APPDATA", temp.Path().c_str(), 1);
    ::setenv("ZELVARSIM_INSTALL_DIR", (temp.Path() / "not-installed").c_str(), 1);
    QApplication application(argc, argv);

    const auto files = simscanner::LocateOptionFiles();
    const fs::path captures = temp.Path() / "captures";
    platform::WriteProfileString(files.generic, "ZelvarFlex", "SaveImages", "true");
    platform::WriteProfileString(files.generic, "ZelvarFlex", "CaptureFolder", captures.string());
    platform::WriteProfileString(files.generic, "ZelvarFlex", "RootFilename", "bench");
    platform::WriteProfileString(files.driver, "Simulator", "HopperDocuments",
                                 std::to_string(documents));
    platform::WriteProfileString(files.driver, "Simulator", "DocsPerMinute", "0");
    platform::WriteProfileString(files.driver, "Simulator", "ImagePoolSize", "6");

    // The floor's documents, rendered by a scanner of its own before anything is measured.
    std::vector<std::vector<simscanner::Bytes>> pool;
    if (runFloor) {
        pool = PoolBytes(files.generic, files.driver, temp.Path() / "poollog", 6);
    }
    FloorRunner floorRunner(pool, temp.Path() / "floor");
    AppRun app;
    if (runApp) {
        app = RunApplication(documents, runFloor ? &floorRunner : nullptr);
    }
    if (runFloor) {
        floorRunner.RunUpTo(documents);
    }
    const Figures floor = floorRunner.Total();
    int saved = 0;
    if (fs::exists(captures)) {
        for ([[maybe_unused]] const auto& f : fs::directory_iterator(captures)) {
            ++saved;
        }
    }

    std::size_t bytes = 0;
    for (const auto& doc : pool) {
        for (const auto& image : doc) {
            bytes += image.size();
        }
    }
    const double n = documents;
    if (runApp) {
        std::printf(
            "documents                 %d (4 images each, %d files saved, %d message boxes)\n",
            documents, saved, app.boxes);
        if (!app.countShown) {
            std::printf("the window does not show the last count\n");
        }
    }
    if (!pool.empty()) {
        std::printf("image bytes per document  %.0f\n",
                    static_cast<double>(bytes) / static_cast<double>(pool.size()));
    }
    if (runApp) {
        std::printf(
            "application               %8.1f docs/s   %6.2f ms wall/doc   %6.2f ms cpu/doc\n",
            n / app.total.wall, app.total.wall * 1e3 / n, app.total.cpu * 1e3 / n);
        std::printf(
            "  of which applying options %.0f ms cpu; before that, starting up (the scanner "
            "rendering its image pool) took %.0f ms wall, %.0f ms cpu\n",
            app.applying.cpu * 1e3, app.startup.wall * 1e3, app.startup.cpu * 1e3);
    }
    if (runFloor) {
        std::printf(
            "floor (decode + write)    %8.1f docs/s   %6.2f ms wall/doc   %6.2f ms cpu/doc\n",
            n / floor.wall, floor.wall * 1e3 / n, floor.cpu * 1e3 / n);
    }
    if (runApp && runFloor) {
        std::printf("ratio application/floor   %.2f (wall)   %.2f (cpu)\n",
                    app.total.wall / floor.wall, app.total.cpu / floor.cpu);
    }
    if (runApp) {
        std::printf(
            "longest event-loop block  %.1f ms feeding; %.1f ms %s, %.1f ms %s; longest "
            "single control event %.1f ms\n",
            static_cast<double>(app.longestGapNs[kFeeding]) * 1e-6,
            static_cast<double>(app.longestGapNs[kApplying]) * 1e-6, kStageName[kApplying],
            static_cast<double>(app.longestGapNs[kStartingUp]) * 1e-6, kStageName[kStartingUp],
            static_cast<double>(app.longestTaskNs) * 1e-6);
    }
    return !runApp || (saved == 4 * documents && app.countShown) ? 0 : 1;
}
