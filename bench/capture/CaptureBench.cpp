// capture_bench [documents]
//
// Runs the real capture window (offscreen unless a display is asked for) on the simulated
// scanner fed without pauses: four images per document, saved and decoded. Then, in the same
// process, the floor: the same image bytes decoded and written to files with nothing else.
// Prints documents per second, processor time per document, and the longest stretch the event
// loop was kept from its work.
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

Figures Floor(const std::vector<std::vector<simscanner::Bytes>>& pool, int documents,
              const fs::path& folder) {
    fs::create_directories(folder);
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (int d = 0; d < documents; ++d) {
        const auto& doc = pool[static_cast<std::size_t>(d) % pool.size()];
        for (std::size_t i = 0; i < doc.size(); ++i) {
            const std::string name = capture::ItemImages::FileName(
                (folder / "floor").string(), d + 1, static_cast<int>(i), "TIF");
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                [[maybe_unused]] ssize_t n = ::write(fd, doc[i].data(), doc[i].size());
                ::close(fd);
            }
            QImage image;
            capture::DecodeImage(doc[i].data(), doc[i].size(), image);
        }
    }
    return {static_cast<double>(wall.nsecsElapsed()) * 1e-9, CpuSeconds() - cpu0};
}

}  // namespace

int main(int argc, char** argv) {
    const int documents = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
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

    Figures app;
    std::int64_t longestGapNs = 0;
    std::int64_t longestSetupGapNs = 0;
    std::int64_t longestTaskNs = 0;
    int boxes = 0;
    {
        CCaptureDialog dialog(CCaptureApp::DefaultControlClassId());
        dialog.SetMessageHandler(
            [&](const std::string&, const std::string&, capture::BoxButtons, capture::BoxIcon) {
                ++boxes;
                return capture::BoxResult::No;
            });
        dialog.Site().SetObserver([&](std::chrono::nanoseconds t) {
            longestTaskNs = std::max<std::int64_t>(longestTaskNs, t.count());
        });
        dialog.show();
        auto* start = dialog.findChild<QPushButton*>("startButton");
        auto* pocketCount = dialog.findChild<QLineEdit*>("pocketCount");
        while (!start->isEnabled()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        // A zero timer runs whenever the event loop gets round to it; the longest gap between
        // two runs is the longest time the loop was kept busy by one piece of work.
        QElapsedTimer sinceTick;
        QTimer heartbeat;
        heartbeat.setInterval(0);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            // Until the first item the scanner is applying options (rendering its images);
            // from then on every gap is document handling.
            std::int64_t& longest =
                pocketCount->text().isEmpty() ? longestSetupGapNs : longestGapNs;
            longest = std::max<std::int64_t>(longest, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        const double cpu0 = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        start->click();
        sinceTick.start();
        heartbeat.start();
        const QString done = QString::number(documents);
        while (!(pocketCount->text() == done && start->isEnabled())) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        app = {static_cast<double>(wall.nsecsElapsed()) * 1e-9, CpuSeconds() - cpu0};
        heartbeat.stop();
        dialog.close();
        while (dialog.isVisible()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }
    int saved = 0;
    for ([[maybe_unused]] const auto& f : fs::directory_iterator(captures)) {
        ++saved;
    }

    const auto pool = PoolBytes(files.generic, files.driver, temp.Path() / "poollog", 6);
    const Figures floor = Floor(pool, documents, temp.Path() / "floor");

    std::size_t bytes = 0;
    for (const auto& doc : pool) {
        for (const auto& image : doc) {
            bytes += image.size();
        }
    }
    const double n = documents;
    std::printf("documents                 %d (4 images each, %zu files saved, %d message boxes)\n",
                documents, static_cast<std::size_t>(saved), boxes);
    std::printf("image bytes per document  %.0f\n",
                static_cast<double>(bytes) / static_cast<double>(pool.size()));
    std::printf("application               %8.1f docs/s   %6.2f ms wall/doc   %6.2f ms cpu/doc\n",
                n / app.wall, app.wall * 1e3 / n, app.cpu * 1e3 / n);
    std::printf("floor (decode + write)    %8.1f docs/s   %6.2f ms wall/doc   %6.2f ms cpu/doc\n",
                n / floor.wall, floor.wall * 1e3 / n, floor.cpu * 1e3 / n);
    std::printf("ratio application/floor   %.2f (wall)   %.2f (cpu)\n", app.wall / floor.wall,
                app.cpu / floor.cpu);
    std::printf(
        "longest event-loop block  %.1f ms while feeding; %.1f ms while the scanner applied "
        "its options; longest single control event %.1f ms\n",
        static_cast<double>(longestGapNs) * 1e-6, static_cast<double>(longestSetupGapNs) * 1e-6,
        static_cast<double>(longestTaskNs) * 1e-6);
    return saved == 4 * documents ? 0 : 1;
}
