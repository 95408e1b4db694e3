#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "Logging/PackedEntries.h"
#include "Logging/TextModeReader.h"

namespace scentra {

class LocalLog;

// The chunk rule of a log file: a chunk ends after a line end, after this many characters, or at
// the end of the file.
inline constexpr std::size_t kLogChunkMax = 1023;

// Reading a log file into a LocalLog, in pieces that each end when the caller says, so that a
// file of millions of lines never holds up a window. The file is read once, in text mode (CR LF
// read as LF), front to back. Every chunk is an entry (its text ends at its first NUL); they are
// kept aside, and when the end of the file is reached they become the ring: N slots (N the
// number of chunks) of L bytes (L the longest chunk's length, its line end included), so that an
// entry keeps at most L - 1 characters and the longest loses its last one. What the file gains
// after that, while the load is still under way, is appended to that ring, so it keeps the newest
// N chunks. A line that had no line end yet when the end of the file was reached (a writer in the
// middle of it) is not cut there: what the file gains next completes that entry, as one read of
// the whole file would have cut it. A file of more chunks than a ring can count keeps its newest
// ones.
class LogFileLoad {
public:
    enum class Result { kRunning, kDone, kFailed };

    // What a caller may want to know of each entry as it is stored (the viewer keeps each entry's
    // source and timestamp class on the way).
    class Observer {
    public:
        virtual ~Observer() = default;
        // An entry was stored with `text`; with `replacedOldest` the oldest entry went.
        virtual void Stored(std::string_view text, bool replacedOldest) = 0;
        // The entries became the ring, with slots of `slotSize` bytes: from now on each entry,
        // those stored so far included, keeps at most slotSize - 1 characters.
        virtual void Sized(int slotSize) = 0;
        // The newest entry, a line read before it had ended, now holds `text`.
        virtual void ReplacedNewest(std::string_view text) = 0;
    };
    // Asked after every few chunks, with their number, whether the piece of work is over; asked
    // with 0 once the entries have become the ring, whether it is over by now.
    using PieceOver = std::function<bool(unsigned chunks)>;

    // `maxEntries`: the most entries a ring can hold (tests choose fewer).
    explicit LogFileLoad(int maxEntries = PackedEntries::kUnbounded);
    ~LogFileLoad();
    LogFileLoad(const LogFileLoad&) = delete;
    LogFileLoad& operator=(const LogFileLoad&) = delete;

    // Opens the file. False when it cannot be opened; nothing else happens then.
    bool Start(const std::filesystem::path& path);
    // Goes on until the piece of work is over or the load has ended. `log` is not touched until
    // the end of the file has been reached; then its entries are replaced. Failed when the file
    // cannot be read (or memory runs out): what was read is dropped, and `log` is as it was
    // unless the ring had been replaced already. A caller that must keep its ring on failure
    // loads into a ring of its own and swaps the two when Done (LoadLogFile does).
    Result Run(LocalLog& log, const PieceOver& over, Observer* observer = nullptr);
    // Gives up a load that is under way.
    void Cancel();
    bool Active() const { return phase_ != Phase::kIdle; }
    // The file's size when the load started (0 when it could not be told).
    std::size_t StartSize() const { return startSize_; }
    // Whether the load under way has replaced the ring's entries.
    bool RingReplaced() const { return phase_ == Phase::kGrowing; }

    // Tests: how the file's bytes are read (see TextModeReader).
    void SetReadFunction(TextModeReader::ReadFunction read) { read_ = std::move(read); }

private:
    enum class Phase { kIdle, kReading, kGrowing };
    Result Finish(Result result);
    // The next chunks of the file, a few at a time into chunks_; 0 at the end or on an error.
    std::size_t NextChunks();
    // Keeps the last of `got` chunks when it ended at the end of the file without a line end.
    void NoteOpenLine(std::size_t got);
    // Completes the open line with what the file gained; false when it stays open.
    bool CompleteOpenLine(LocalLog& log, Observer* observer);

    int maxEntries_;
    TextModeReader::ReadFunction read_;
    std::unique_ptr<TextModeReader> reader_;  // open only while a load is under way
    Phase phase_ = Phase::kIdle;
    PackedEntries entries_;  // what has been read, until it becomes the ring
    std::size_t longest_ = 0;
    std::size_t startSize_ = 0;
    std::array<std::string_view, 16> chunks_;  // valid until the next read
    // The newest chunk, as read, while it ended at the end of the file without a line end.
    std::string open_;
};

// LogFileLoad in one go: fills `log` from a log file. False (the ring left as it was) when the
// file cannot be opened or read, or the memory for its entries cannot be had.
bool LoadLogFile(LocalLog& log, const std::filesystem::path& path);
// The same through a load of the caller's (tests hand one that reads through a failing read).
bool LoadLogFile(LocalLog& log, const std::filesystem::path& path, LogFileLoad& load);

}  // namespace scentra
