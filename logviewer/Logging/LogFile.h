#pragma once

#include <filesystem>

namespace scentra {

class LocalLog;

// The chunk rule of a log file: a chunk ends after a line end, after this many characters, or at
// the end of the file.
inline constexpr std::size_t kLogChunkMax = 1023;

// Fills `log` from a log file, read in text mode (CR LF read as LF): a first pass counts the
// chunks (N) and finds the longest (L, its line end included), the ring is re-sized to N slots of
// L bytes and a second pass appends every chunk, so a file that grew in between keeps its newest N
// chunks. False (the ring left as it was) when the file cannot be opened or read, or the ring
// cannot be allocated; a read error in the second pass also gives false, with the chunks read
// before it in the ring. A file whose ring would not fit the 32-bit header keeps its newest chunks
// that fit.
bool LoadLogFile(LocalLog& log, const std::filesystem::path& path);

}  // namespace scentra
