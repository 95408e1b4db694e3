#pragma once

#include <cstddef>

namespace scentra {

// Hints for blocks of memory that hold a large log (its texts, its index, a byte per entry).
// Such blocks come from the system as untouched pages, and writing through them takes a page
// fault every 4 KiB, which costs more than the writing. Both are only hints: nothing changes
// where the system cannot do them, and the contents are never touched.

// Blocks from this size on are worth the calls.
inline constexpr std::size_t kLargeBlock = 1 << 20;

// Asks for the block in huge pages (where the system gives them on request): a log of millions
// of lines then takes hundreds of page faults instead of hundreds of thousands, and is given
// back as fast. Does nothing for a block below 4 MiB.
void AskHugePages(void* base, std::size_t bytes);

// Makes the pages that hold bytes `from` to `to` of the block resident now, in one call.
void MakeResident(void* base, std::size_t from, std::size_t to);

}  // namespace scentra
