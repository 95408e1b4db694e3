// Log files of any bytes: the load (in one go and in the smallest pieces) must give the ring the
// file rules give on a plain ring of N slots of L bytes, in everything a caller sees.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzFile.h"
#include "Logging/LocalLog.h"
#include "Logging/LogEntry.h"
#include "Logging/LogFile.h"
#include "SlotRing.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

std::string Saved(scentra::LogBuffer& ring, FuzzFile& to) {
    Check(ring.SaveToFile(to.Path()));
    std::string bytes;
    char buffer[4096];
    const int fd = ::open(to.Path().c_str(), O_RDONLY | O_CLOEXEC);
    Check(fd >= 0);
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzFile file;
    static FuzzFile savedPacked;
    static FuzzFile savedRules;
    file.Set(data, size);
    scentra::LocalLog log;
    Check(scentra::LoadLogFile(log, file.Path()));  // the file is there and readable
    const std::unique_ptr<SlotRing> rules = LoadByTheRules(file.Path());
    Check(rules != nullptr);
    scentra::LogBuffer& ring = rules->Ring();

    const scentra::LogBufferHeader a = log.Header();
    const scentra::LogBufferHeader b = ring.Header();
    Check(a.totalSize == b.totalSize && a.slotSize == b.slotSize && a.capacity == b.capacity &&
          a.count == b.count && a.oldest == b.oldest && a.newest == b.newest);
    Check(log.Count() == log.Capacity() && (size > 0) == (log.Count() > 0));

    // The same load in pieces of one batch of chunks each.
    scentra::LogFileLoad load;
    scentra::LocalLog sliced(0, 0);
    Check(load.Start(file.Path()));
    scentra::LogFileLoad::Result result;
    do {
        result = load.Run(sliced, [](unsigned) { return true; });
    } while (result == scentra::LogFileLoad::Result::kRunning);
    Check(result == scentra::LogFileLoad::Result::kDone && sliced.Count() == log.Count());

    std::string packedText;
    std::string rulesText;
    scentra::LogEntryFields fields;
    // Every slot and one past the end.
    for (int i = 0; i <= log.Capacity(); ++i) {
        if (i == 0) {
            log.First(packedText);
            ring.First(rulesText);
        } else {
            log.Next(packedText);
            ring.Next(rulesText);
        }
        Check(packedText == rulesText);
        if (i < log.Count()) {
            Check(log.EntryAt(i) == packedText && sliced.EntryAt(i) == packedText);
            Check(packedText.size() < static_cast<std::size_t>(log.SlotSize()));
            scentra::SplitEntry(packedText, fields);
        }
    }
    Check(Saved(log, savedPacked) == Saved(ring, savedRules));
    return 0;
}
