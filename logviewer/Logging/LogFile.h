#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Logging/PackedEntries.h"
#include "Logging/TextModeReader.h"

namespace scentra {

class LocalLog;

// Where a read of a log file ended, kept with the ring it filled, so that a later read can take
// only what the file gained since: which file it was, how far it was read, the last bytes read
// (to tell a file that only grew from one rewritten), and what a read of what follows needs to
// cut its chunks as one read of the whole file would.
struct LogFileEnd {
    // How many of the last bytes read are kept to compare.
    static constexpr std::size_t kCheckBytes = 4096;

    bool valid = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;  // bytes of the file read
    std::string lastBytes;   // the file's bytes just before `size`
    // The last chunk when it did not end with a line end (at most kLogChunkMax bytes, the same
    // in the file as in the text: without an LF it holds no CR LF): what follows in the file may
    // complete it, so it is read again with what follows.
    std::string openChunk;
    std::uint64_t chunks = 0;  // chunks of the file, also those a full ring let go
    std::size_t longest = 0;   // the longest chunk's text
    // The ring holds exactly what one read of the file's first `size` bytes gives (a ring the file
    // grew into while it was being loaded keeps another slot count).
    bool exact = false;
};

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
    // After a load that is Done: where it ended in the file.
    const LogFileEnd& End() const { return end_; }
    // Whether the ring keeps room to grow by an eighth (which takes no memory until written):
    // for a ring that what the file gains is appended to later (LogFileGrowth), which then moves
    // nothing.
    void SetRoomToGrow(bool on) { roomToGrow_ = on; }
    // Tests: the most entries a ring can hold.
    void SetMaxEntries(int maxEntries) { maxEntries_ = maxEntries > 0 ? maxEntries : 1; }
    int MaxEntries() const { return maxEntries_; }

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
    // Notes the end of the file reached, before the reader goes.
    void NoteEnd();

    int maxEntries_;
    bool roomToGrow_ = false;
    TextModeReader::ReadFunction read_;
    std::unique_ptr<TextModeReader> reader_;  // open only while a load is under way
    Phase phase_ = Phase::kIdle;
    PackedEntries entries_;  // what has been read, until it becomes the ring
    std::size_t longest_ = 0;
    std::size_t startSize_ = 0;
    std::array<std::string_view, 16> chunks_;  // valid until the next read
    // The newest chunk, as read, while it ended at the end of the file without a line end.
    std::string open_;
    // The chunks read, the last one's text when it had no line end, and whether anything was
    // read after the entries became the ring.
    std::uint64_t chunkCount_ = 0;
    std::string lastOpen_;
    bool grew_ = false;
    LogFileEnd end_;
};

// Reading what a log file gained since a read of it ended (LogFileEnd): the same chunks, with the
// same texts, as one read of the whole file gives after the part read before. It starts only when
// the file is the same file (device and inode), not smaller, and its last bytes read before are
// unchanged; anything else (a file replaced, rotated, truncated or rewritten) needs a whole read.
class LogFileGrowth {
public:
    enum class Result { kRunning, kDone, kFailed };
    using PieceOver = LogFileLoad::PieceOver;

    LogFileGrowth();
    ~LogFileGrowth();
    LogFileGrowth(const LogFileGrowth&) = delete;
    LogFileGrowth& operator=(const LogFileGrowth&) = delete;

    // Opens the file and checks it against `end`. False when it cannot be read from there on.
    bool Start(const std::filesystem::path& path, const LogFileEnd& end);
    // Reads on until the piece of work is over or the end of the file.
    Result Run(const PieceOver& over);
    void Cancel();
    bool Active() const { return reader_ != nullptr; }

    // After Done: the chunks read (the first one takes the place of the last entry of the read
    // before when that one had no line end: ReplacesNewest), and where this read ended.
    const PackedEntries& Gained() const { return gained_; }
    bool ReplacesNewest() const { return replaces_; }
    const LogFileEnd& End() const { return end_; }
    // Applies what was read to `log`, the ring the read before filled (as its End left it), as a
    // whole read of the file would have filled it: more slots (up to `maxEntries`, then the
    // oldest go), the longest chunk's slot size. The number of the oldest entries that went.
    int ApplyTo(LocalLog& log, int maxEntries = PackedEntries::kUnbounded);

    // Tests: how the file's bytes are read (see TextModeReader).
    void SetReadFunction(TextModeReader::ReadFunction read) { read_ = std::move(read); }

private:
    TextModeReader::ReadFunction read_;
    std::unique_ptr<TextModeReader> reader_;
    LogFileEnd before_;
    LogFileEnd end_;
    PackedEntries gained_{PackedEntries::kUnbounded};
    std::size_t longest_ = 0;
    std::string lastOpen_;
    bool replaces_ = false;
    std::array<std::string_view, 16> chunks_;
};

// LogFileLoad in one go: fills `log` from a log file. False (the ring left as it was) when the
// file cannot be opened or read, or the memory for its entries cannot be had.
bool LoadLogFile(LocalLog& log, const std::filesystem::path& path);
// The same through a load of the caller's (tests hand one that reads through a failing read).
bool LoadLogFile(LocalLog& log, const std::filesystem::path& path, LogFileLoad& load);

}  // namespace scentra
