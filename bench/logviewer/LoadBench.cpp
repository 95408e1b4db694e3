// Loads a log file the way the viewer does and splits every entry into its fields, once.
// Prints one line: ms, entries, the bytes a ring of N slots of L bytes would take, the bytes the
// packed ring takes, file bytes and the peak resident size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Logging/LocalLog.h"
#include "Logging/LogEntry.h"
#include "Logging/LogFile.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LOGFILE\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    scentra::LocalLog log;
    if (!scentra::LoadLogFile(log, argv[1])) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    std::string text;
    scentra::LogEntryFields fields;
    long wellFormed = 0;
    long sourceSum = 0;
    const int count = log.Count();
    for (int i = 0; i < count; ++i) {
        if (i == 0) {
            log.First(text);
        } else {
            log.Next(text);
        }
        scentra::SplitEntry(text, fields);
        wellFormed += scentra::IsWellFormed(fields) ? 1 : 0;
        sourceSum += fields.source;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const long long ring = static_cast<long long>(log.Capacity()) * log.SlotSize();
    std::printf(
        "ms=%.1f entries=%d wellformed=%ld sources=%ld ring_bytes=%lld storage_bytes=%zu "
        "file_bytes=%lld maxrss_kb=%ld\n",
        ms, count, wellFormed, sourceSum, ring, log.StorageBytes(),
        static_cast<long long>(std::filesystem::file_size(argv[1])), usage.ru_maxrss);
    return 0;
}
