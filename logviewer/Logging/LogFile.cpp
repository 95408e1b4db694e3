#include "Logging/LogFile.h"

#include <cstring>

#include "Logging/LocalLog.h"
#include "Logging/TextModeReader.h"

namespace scentra {

namespace {

// An entry is a C string: a chunk counts up to its first NUL.
std::size_t TextLength(std::string_view chunk) {
    const void* nul = std::memchr(chunk.data(), '\0', chunk.size());
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - chunk.data())
                          : chunk.size();
}

}  // namespace

bool LoadLogFile(LocalLog& log, const std::filesystem::path& path) {
    TextModeReader reader;
    if (!reader.Open(path)) {
        return false;
    }
    std::size_t chunks = 0;
    std::size_t longest = 0;
    std::string_view chunk;
    while (reader.Next(kLogChunkMax, chunk)) {
        ++chunks;
        const std::size_t length = reader.SawNul() ? TextLength(chunk) : chunk.size();
        longest = length > longest ? length : longest;
    }
    if (reader.Failed() || !reader.Rewind()) {
        return false;
    }
    // Chunks that are nothing but NULs still need a slot byte for their (empty) text.
    const int slotSize = static_cast<int>(chunks > 0 && longest == 0 ? 1 : longest);
    const int maxCapacity = LocalLog::MaxCapacity(slotSize);
    const int capacity =
        chunks > static_cast<std::size_t>(maxCapacity) ? maxCapacity : static_cast<int>(chunks);
    // Allocate hands back an empty ring, as Reset would leave it.
    if (!log.Allocate(capacity, slotSize)) {
        return false;
    }
    while (reader.Next(kLogChunkMax, chunk)) {
        log.Append(chunk);
    }
    return !reader.Failed();
}

}  // namespace scentra
