// Pages per second of the SANE control on SANE's test backend, conversion (Group 4 TIFF and
// JPEG) and the 14 image quality tests included, against `scanimage --batch` with the same
// options on the same machine; and the longest time the control's work held the window's thread.
//
//   sane_bench [runs]     (default 5 runs of the feeder's 10 pages each)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SaneScanner.h"
#include "SaneTestSupport.h"
#include "platform/ProfileFile.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The window's thread: every task timed.
class TimedSite final : public zelvar::ControlSite {
public:
    void Post(std::chrono::milliseconds delay, std::function<void()> task) override {
        inner.Post(delay, [this, task = std::move(task)] {
            const auto start = Clock::now();
            task();
            longest = std::max(longest, Clock::now() - start);
        });
    }
    ThreadSite inner;
    Clock::duration longest{};
};

struct Events final : zelvar::ZelvarEvents {
    sanectl::SaneScanner* control = nullptr;
    int items = 0;
    bool changeable = false;
    bool stopped = false;
    std::size_t bytes = 0;
    void OnStateChanged(int, int) override {}
    void OnTransportDead() override { stopped = true; }
    void OnOptionsChangeable(int) override { changeable = true; }
    void OnOptionsApplying() override {}
    void OnReadyToFeed(int previous) override {
        if (previous == 3) {
            control->StartFeeding(0, 0);
        }
    }
    void OnFeedingStarted() override {}
    void OnShutDownComplete() override {}
    void OnFeedingStopped(int, int, int) override { stopped = true; }
    void OnNewItem() override {}
    void OnSetItemOutput(int) override {
        // What the window does first: fetch each image and ask for every test result.
        for (int kind = 0; kind < 2; ++kind) {
            bytes += static_cast<std::size_t>(control->GetImageSize(0, kind));
        }
        for (int test = 1; test <= 14; ++test) {
            for (int side = 0; side < 2; ++side) {
                for (int kind = 0; kind < 2; ++kind) {
                    control->GetIqaTestResult(side, kind, test, 1);
                }
            }
        }
    }
    void OnItemInPocket(int) override { ++items; }
    void OnItemsCleared() override {}
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    TempFolder temp;
    const fs::path config = temp.Path() / "sane.d";
    fs::create_directories(config);
    std::ofstream(config / "dll.conf") << "test\n";
    fs::copy_file("/etc/sane.d/test.conf", config / "test.conf");
    ::setenv("SANE_CONFIG_DIR", config.c_str(), 1);
    ::setenv("CHECKSUITE_APPDATA", temp.Path().c_str(), 1);
    const fs::path options = temp.Path() / "Tessaro";
    fs::create_directories(options);
    for (const char* name : {sanectl::kSaneDriverOptionsFile, sanectl::kSaneGenericOptionsFile}) {
        fs::copy_file(fs::path(SANECTL_DATA_DIR) / name, options / name);
    }
    const fs::path driver = options / sanectl::kSaneDriverOptionsFile;
    platform::WriteProfileString(driver, "Device", "br-x", "180");
    platform::WriteProfileString(driver, "Device", "br-y", "80");
    platform::WriteProfileString(driver, "Device", "test-picture", "Grid");

    // The control: each run opens the scanner afresh (the test backend's feeder holds 10 pages
    // per opening), applies the options and feeds the feeder empty; only the feeding is timed.
    std::vector<double> control;
    Clock::duration longest{};
    int pages = 0;
    for (int r = 0; r < runs; ++r) {
        TimedSite site;
        Events events;
        sanectl::SaneConfig sane;
        sane.options = {options / sanectl::kSaneGenericOptionsFile, driver};
        sane.loggingFolder = temp.Path() / "Logging";
        sanectl::SaneScanner scanner(site, events, std::move(sane));
        events.control = &scanner;
        scanner.Startup();
        site.inner.RunUntil([&] { return events.changeable; });
        const auto start = Clock::now();
        site.longest = {};
        scanner.ApplyOptions();
        site.inner.RunUntil([&] { return events.stopped; }, std::chrono::seconds(300));
        control.push_back(Seconds(Clock::now() - start) / std::max(1, events.items));
        longest = std::max(longest, site.longest);
        pages += events.items;
    }

    // scanimage with the same options, writing the pages as PNM files as its batch mode does.
    std::vector<double> reference;
    for (int r = 0; r < runs; ++r) {
        const fs::path out = temp.Path() / ("batch" + std::to_string(r));
        fs::create_directories(out);
        const std::string command =
            "scanimage -d test --source 'Automatic Document Feeder' --mode Gray --resolution 200 "
            "-x 180 -y 80 --test-picture Grid --batch='" +
            (out / "page%d.pnm").string() + "' >/dev/null 2>&1";
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        const auto elapsed = Clock::now() - start;
        int count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) {
            ++count;
        }
        if (status == -1 || count == 0) {
            std::fprintf(stderr, "scanimage did not run\n");
            return 1;
        }
        reference.push_back(Seconds(elapsed) / count);
    }
    std::sort(control.begin(), control.end());
    std::sort(reference.begin(), reference.end());
    const double c = control[control.size() / 2];
    const double s = reference[reference.size() / 2];
    std::printf("runs %d, pages by the control %d (180 x 80 mm, 200 dpi, gray, grid)\n", runs,
                pages);
    std::printf("| what | ms per page (median of runs) | pages per second |\n|---|---|---|\n");
    std::printf("| SANE control: scan, Group 4 TIFF, JPEG, 14 IQA tests | %.1f | %.1f |\n", c * 1e3,
                1 / c);
    std::printf("| scanimage --batch (PNM files) | %.1f | %.1f |\n", s * 1e3, 1 / s);
    std::printf("ratio control / scanimage: %.2f (target at most 1.20)\n", c / s);
    std::printf("longest task on the window's thread: %.2f ms (target at most 50)\n",
                Seconds(longest) * 1e3);
    return 0;
}
