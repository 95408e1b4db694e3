#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "GridRows.h"
#include "Logging/LocalLog.h"
#include "Logging/TextModeReader.h"
#include "SliceClock.h"

namespace scentra {

// LoadLogFile in slices: the same two passes over the file (count the chunks and find the
// longest, then re-size the ring to N slots of L bytes and append every chunk), and so the same
// ring, but the work can stop at a deadline and go on at the next call, so that reading a log of
// millions of lines never holds up the window.
class LogFileLoader {
public:
    enum class Result { Running, Done, Failed };

    // Opens the file. False when it cannot be opened; the ring is not touched then.
    bool Start(const std::filesystem::path& path);
    // Goes on until the deadline has passed or the load has ended. The ring is re-sized (which
    // empties it) when the first pass is over; before that it keeps its entries.
    Result Run(LocalLog& log, SliceDeadline& deadline);
    // The packed head of every entry of the ring after a load that is Done, oldest first: the
    // second pass has each chunk at hand, so the fill need not read the ring a second time.
    const std::vector<PackedHead>& Heads() const { return heads_; }
    std::vector<PackedHead> TakeHeads() { return std::move(heads_); }

    // Gives up a load that is under way.
    void Cancel();
    bool Active() const { return phase_ != Phase::kIdle; }
    // Whether the ring has been re-sized by the load under way (its old entries are gone).
    bool RingReplaced() const { return phase_ == Phase::kAppending; }

private:
    enum class Phase { kIdle, kCounting, kAppending };
    Result Finish(Result result);

    std::unique_ptr<TextModeReader> reader_;  // open only while a load is under way
    Phase phase_ = Phase::kIdle;
    // The next chunks of the file, read a few at a time into chunks_; 0 at the end.
    std::size_t NextChunks();

    std::array<std::string_view, 16> chunks_;  // valid until the next read
    std::size_t chunkCount_ = 0;               // chunks the first pass counted
    std::size_t longest_ = 0;
    std::size_t appended_ = 0;    // chunks the second pass appended
    std::size_t prefaulted_ = 0;  // slots made resident ahead of the appends
    std::size_t prefaultStep_ = 1;
    std::vector<PackedHead> heads_;
};

}  // namespace scentra
