// Throughput of the transport library from a scanner that sends as fast as it can, through the
// reader thread and the receive ring, to a caller reading with DRAVIKDirectRead; the processor
// time all of it takes per megabyte; and the time from a byte's arrival to a waiting caller.
//
//   dravik_bench [megabytes per run, default 2048]
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "DravikApi.h"
#include "usbsim/SimulatedBus.h"

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// 53,248,000 bytes per second: USB 2.0 high-speed bulk at its most.
constexpr double kUsbHighSpeed = 53248000.0;

bool Throughput(DravikApi& api, uint32_t chunk, uint64_t bytes) {
    auto& bus = usbsim::SimulatedBus::Instance();
    bus.Reset();
    bus.SetStreamRate(std::numeric_limits<double>::infinity());
    if (api.OpenDirectIO() != 0) {
        std::fprintf(stderr, "open failed\n");
        return false;
    }
    std::vector<uint8_t> buffer(chunk);
    uint64_t got = 0;
    uint64_t calls = 0;
    bool intact = true;
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    while (got < bytes) {
        uint32_t delivered = 0;
        if (api.DirectRead(chunk, buffer.data(), &delivered, 1) != 0) {
            intact = false;
            break;
        }
        // Every byte checked against what the device sent: nothing lost, doubled or invented.
        intact = intact && std::memcmp(buffer.data(), usbsim::StreamBytes(got), delivered) == 0;
        got += delivered;
        ++calls;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    api.CloseDirectIO();
    const double mb = static_cast<double>(got) / 1e6;
    std::printf(
        "  reads of %6u bytes: %8.1f MB/s (%5.1fx USB 2.0 high speed), %6.3f ms CPU per MB, "
        "%llu bytes in %llu calls, %s\n",
        chunk, mb / seconds, mb / seconds / (kUsbHighSpeed / 1e6), cpu * 1e3 / mb,
        static_cast<unsigned long long>(got), static_cast<unsigned long long>(calls),
        intact ? "every byte in order" : "BYTES WRONG");
    return intact;
}

void Latency(DravikApi& api, int samples) {
    auto& bus = usbsim::SimulatedBus::Instance();
    bus.Reset();
    if (api.OpenDirectIO() != 0) {
        std::fprintf(stderr, "open failed\n");
        return;
    }
    std::vector<double> micros;
    for (int i = 0; i < samples; ++i) {
        Clock::time_point arrived{};
        std::thread device([&] {
            // The caller is waiting in its read by now.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + i % 5));
            const uint8_t byte = static_cast<uint8_t>(i);
            arrived = Clock::now();
            bus.QueueInput({&byte, 1});
        });
        uint8_t byte = 0;
        uint32_t delivered = 0;
        api.DirectRead(1, &byte, &delivered, 10);
        const auto returned = Clock::now();
        device.join();
        if (delivered == 1) {
            micros.push_back(std::chrono::duration<double, std::micro>(returned - arrived).count());
        }
    }
    api.CloseDirectIO();
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        return micros.empty()
                   ? 0.0
                   : micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    std::printf(
        "  %zu of %d bytes arrived while the caller waited: median %.0f us, 99th %.0f us, "
        "max %.0f us (one poll is 95000 us)\n",
        micros.size(), samples, at(0.5), at(0.99), micros.empty() ? 0.0 : micros.back());
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t megabytes = argc > 1 ? std::stoull(argv[1]) : 2048;
    // A namespace of our own for the library's shared objects, chosen before it is loaded.
    const std::string prefix = "csbench" + std::to_string(::getpid());
    ::setenv("CHECKSUITE_IPC_PREFIX", prefix.c_str(), 1);
    DravikApi api;
    if (!api.Load(DRAVIK_SIM_LIBRARY)) {
        return 1;
    }
    std::printf("Dravik on the simulated scanner, %llu MB per run, %u processors\n",
                static_cast<unsigned long long>(megabytes), std::thread::hardware_concurrency());
    std::printf("throughput (scanner sending as fast as it can):\n");
    bool ok = true;
    for (const uint32_t chunk : {4096u, 65536u, 131072u}) {
        ok = Throughput(api, chunk, megabytes * 1000000ull) && ok;
    }
    std::printf("latency from arrival to a waiting caller (DRAVIKDirectRead, 10 polls):\n");
    Latency(api, 200);
    api.Unload(DRAVIK_SIM_LIBRARY);
    return ok ? 0 : 1;
}
