// Snapshots of a full live channel (5000 slots of 255 bytes), the way the viewer takes one at
// every refresh, with this process as the writer and no one else contending for the semaphore.
// Prints one line: the snapshots taken and the mean time of one in milliseconds.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Logging/LocalLog.h"
#include "Logging/SharedMemLog.h"

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    // A namespace of shared objects of its own.
    const std::string prefix = "csbench" + std::to_string(::getpid());
    ::setenv("CHECKSUITE_IPC_PREFIX", prefix.c_str(), 1);
    scentra::SharedMemLog writer("ZelvarLog");
    if (rounds < 1 || !writer.OpenForWrite(scentra::SharedMemLog::kDefaultCapacity,
                                           scentra::SharedMemLog::kDefaultSlotSize)) {
        std::fprintf(stderr, "usage: %s [snapshots]\n", argv[0]);
        return 1;
    }
    for (int i = 0; i < scentra::SharedMemLog::kDefaultCapacity; ++i) {
        writer.Append("12:00:00.000 2 entry " + std::to_string(i) + std::string(200, 'x'));
    }
    scentra::LocalLog log;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (!scentra::ReadLiveChannel(log, "ZelvarLog") || log.Count() != 5000) {
            std::fprintf(stderr, "snapshot %d failed\n", i);
            return 1;
        }
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("snapshots %d  ms each %.3f\n", rounds, ms / rounds);
    return 0;
}
