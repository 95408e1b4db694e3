// The capture window on the SANE control and SANE's test backend: time per page of a run of the
// feeder's ten pages through the real window (scan, Group 4 TIFF, JPEG, the 14 image quality
// tests, and the window's own work: images decoded and drawn, log entries), against
// `scanimage --batch` with the same options, and the longest time the window's event loop was
// kept from running while feeding (the longest gap between the ticks of a 1 ms timer).
//
// Each window run is paired with a scanimage run right after it, so both see the machine's load
// of the moment; the ratio is given of the medians and as the median of the pairs' ratios.
//
// The benchmark waits as the program does, in the event loop asleep until something comes: a
// loop that polls, or a zero timer, would keep one of the machine's cores busy on the window's
// thread and take it from the scanner's and the images' threads.
//
//   QT_QPA_PLATFORM=offscreen sane_window_bench [runs]     (default 5)
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SaneScanner.h"
#include "control/CZelvar.h"
#include "platform/ProfileFile.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/TempFolder.h"
#include "widgets/CCaptureDialog.h"

namespace fs = std::filesystem;

namespace {

// Runs the event loop until at least one event was handled, asleep while there is none (the
// nudge timer in main wakes it now and then, so the caller's condition is looked at again).
void WaitForEvents() {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    UsePrivateIpcNamespace();
    TempFolder temp;
    const fs::path config = temp.Path() / "sane.d";
    fs::create_directories(config);
    std::ofstream(config / "dll.conf") << "test\n";
    fs::copy_file("/etc/sane.d/test.conf", config / "test.conf");
    ::setenv("SANE_CONFIG_DIR", config.c_str(), 1);
    ::setenv("CHECKSUITE_APPDATA", temp.Path().c_str(), 1);
    ::setenv("ZELVARSIM_INSTALL_DIR", (temp.Path() / "not-installed").c_str(), 1);
    const fs::path options = temp.Path() / "Tessaro";
    fs::create_directories(options);
    for (const char* name : {sanectl::kSaneDriverOptionsFile, sanectl::kSaneGenericOptionsFile}) {
        fs::copy_file(fs::path(SANECTL_DATA_DIR) / name, options / name);
    }
    const fs::path driver = options / sanectl::kSaneDriverOptionsFile;
    platform::WriteProfileString(driver, "Device", "br-x", "180");
    platform::WriteProfileString(driver, "Device", "br-y", "80");
    platform::WriteProfileString(driver, "Device", "test-picture", "Grid");
    CZelvar::RegisterClass("sane", [](zelvar::ControlSite& site, zelvar::ZelvarEvents& events) {
        return std::make_unique<sanectl::SaneScanner>(site, events,
                                                      sanectl::SaneScanner::DefaultConfig());
    });

    // scanimage's time per page with the same options, the program's start included; -1 when it
    // did not run.
    auto scanimageRun = [&temp](int r) {
        const fs::path out = temp.Path() / ("batch" + std::to_string(r));
        fs::create_directories(out);
        const std::string command =
            "scanimage -d test --source 'Automatic Document Feeder' --mode Gray --resolution 200 "
            "-x 180 -y 80 --test-picture Grid --batch='" +
            (out / "page%d.pnm").string() + "' >/dev/null 2>&1";
        QElapsedTimer t;
        t.start();
        const int status = std::system(command.c_str());
        const double seconds = static_cast<double>(t.nsecsElapsed()) * 1e-9;
        int count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) {
            ++count;
        }
        return status == -1 || count == 0 ? -1.0 : seconds / count;
    };

    QTimer nudge;
    nudge.start(50);
    std::vector<double> perPage;
    std::vector<double> reference;
    // Each window run is followed by a scanimage run, so that the two of a pair see the same load
    // of the machine; the ratio is taken per pair.
    std::vector<double> ratios;
    double longestGapMs = 0;
    int pages = 0;
    for (int r = 0; r < runs; ++r) {
        CCaptureDialog dialog("sane");
        dialog.SetMessageHandler(
            [](const std::string& text, const std::string&, capture::BoxButtons, capture::BoxIcon) {
                std::fprintf(stderr, "box: %s\n", text.c_str());
                return capture::BoxResult::No;
            });
        dialog.show();
        auto* start = dialog.findChild<QPushButton*>("startButton");
        auto* pocketCount = dialog.findChild<QLineEdit*>("pocketCount");
        QElapsedTimer wait;
        wait.start();
        while (!start->isEnabled() && wait.elapsed() < 30000) {
            WaitForEvents();
        }
        // The event loop's longest gap while feeding.
        bool feeding = true;
        QElapsedTimer sinceTick;
        double gap = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            if (feeding && sinceTick.isValid()) {
                gap = std::max(gap, static_cast<double>(sinceTick.nsecsElapsed()) * 1e-6);
            }
            sinceTick.restart();
        });
        const int before = pocketCount->text().toInt();
        QElapsedTimer run;
        run.start();
        heartbeat.start();
        start->click();
        while (pocketCount->text().toInt() - before < 10 && run.elapsed() < 120000) {
            WaitForEvents();
        }
        const double seconds = static_cast<double>(run.nsecsElapsed()) * 1e-9;
        feeding = false;
        const int got = pocketCount->text().toInt() - before;
        while (!start->isEnabled() && run.elapsed() < 130000) {
            WaitForEvents();
        }
        heartbeat.stop();
        perPage.push_back(seconds / std::max(1, got));
        longestGapMs = std::max(longestGapMs, gap);
        pages += got;
        dialog.done(0);
        const double scanimage = scanimageRun(r);
        if (scanimage <= 0) {
            std::fprintf(stderr, "scanimage did not run\n");
            return 1;
        }
        reference.push_back(scanimage);
        ratios.push_back(perPage.back() / scanimage);
    }

    std::sort(perPage.begin(), perPage.end());
    std::sort(reference.begin(), reference.end());
    std::sort(ratios.begin(), ratios.end());
    const double c = perPage[perPage.size() / 2];
    const double s = reference[reference.size() / 2];
    std::printf("runs %d, pages through the window %d (180 x 80 mm, 200 dpi, gray, grid)\n", runs,
                pages);
    std::printf("| what | ms per page (median of runs) | pages per second |\n|---|---|---|\n");
    std::printf("| ZelvarFlex window on the SANE control | %.1f | %.1f |\n", c * 1e3, 1 / c);
    std::printf("| scanimage --batch (PNM files) | %.1f | %.1f |\n", s * 1e3, 1 / s);
    std::printf(
        "ratio window / scanimage: %.2f of the medians, %.2f the median of the pairs' "
        "(%.2f to %.2f) (target at most 1.20)\n",
        c / s, ratios[ratios.size() / 2], ratios.front(), ratios.back());
    std::printf("longest event-loop gap while feeding: %.1f ms (target at most 50)\n",
                longestGapMs);
    return 0;
}
