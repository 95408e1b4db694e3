#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzFile.h"
#include "Logging/LocalLog.h"
#include "Logging/LogEntry.h"
#include "Logging/LogFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzFile file;
    static scentra::LocalLog log;
    file.Set(data, size);
    if (!scentra::LoadLogFile(log, file.Path())) {
        __builtin_trap();  // the file is there and readable
    }
    const int count = log.Count();
    if (count != log.Capacity() || (size > 0) != (count > 0)) {
        __builtin_trap();  // exactly one slot per chunk, and every byte is in some chunk
    }
    std::string text;
    scentra::LogEntryFields fields;
    for (int i = 0; i < count; ++i) {
        if (i == 0) {
            log.First(text);
        } else {
            log.Next(text);
        }
        if (text.size() >= static_cast<std::size_t>(log.SlotSize())) {
            __builtin_trap();
        }
        scentra::SplitEntry(text, fields);
    }
    log.SaveToFile("/dev/null");
    return 0;
}
