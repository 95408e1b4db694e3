#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "Logging/LogBuffer.h"
#include "Logging/LogFile.h"
#include "Logging/TextModeReader.h"

// A ring of `capacity` slots of `slotSize` bytes in a plain block: the rules of a ring as written,
// to compare the viewer's packed ring with.
class SlotRing {
public:
    SlotRing(int capacity, int slotSize)
        : size_(scentra::LogBuffer::kHeaderSize +
                static_cast<std::size_t>(capacity) * static_cast<std::size_t>(slotSize)),
          block_(new std::byte[size_]) {
        ok_ = ring_.Init(block_.get(), size_, capacity, slotSize);
    }
    bool Ok() const { return ok_; }
    scentra::LogBuffer& Ring() { return ring_; }

private:
    std::size_t size_;
    std::unique_ptr<std::byte[]> block_;
    scentra::LogBuffer ring_;
    bool ok_ = false;
};

// A log file loaded by the rules as written: a first pass counts the chunks (N) and finds the
// longest (L, up to a NUL), a second appends every chunk into a ring of N slots of L bytes (the
// newest `maxEntries` when N is larger). Chunks are cut one call at a time, without the fast path
// the viewer's load takes. Nothing when the file cannot be opened or read.
inline std::unique_ptr<SlotRing> LoadByTheRules(const std::filesystem::path& path,
                                                int maxEntries = INT_MAX) {
    scentra::TextModeReader reader;
    if (!reader.Open(path)) {
        return nullptr;
    }
    std::size_t chunks = 0;
    std::size_t longest = 0;
    std::string_view chunk;
    while (reader.Next(scentra::kLogChunkMax, chunk)) {
        ++chunks;
        const void* nul = std::memchr(chunk.data(), '\0', chunk.size());
        const std::size_t length =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - chunk.data())
                           : chunk.size();
        longest = std::max(longest, length);
    }
    if (reader.Failed() || !reader.Rewind()) {
        return nullptr;
    }
    const int slotSize = static_cast<int>(chunks > 0 && longest == 0 ? 1 : longest);
    const int capacity =
        static_cast<int>(std::min<std::size_t>(chunks, static_cast<std::size_t>(maxEntries)));
    auto ring = std::make_unique<SlotRing>(capacity, slotSize);
    if (!ring->Ok()) {
        return nullptr;
    }
    while (reader.Next(scentra::kLogChunkMax, chunk)) {
        ring->Ring().Append(chunk);
    }
    return reader.Failed() ? nullptr : std::move(ring);
}
