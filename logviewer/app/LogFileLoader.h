#pragma once

#include <cstddef>
#include <filesystem>
#include <utility>
#include <vector>

#include "GridRows.h"
#include "Logging/LocalLog.h"
#include "Logging/LogFile.h"
#include "SliceClock.h"

namespace scentra {

// The viewer's file load: LogFileLoad in slices of the window's time, keeping each entry's packed
// head on the way (the fill then need not read the ring again).
class LogFileLoader {
public:
    enum class Result { Running, Done, Failed };

    // Opens the file. False when it cannot be opened; the ring is not touched then.
    bool Start(const std::filesystem::path& path);
    // Goes on until the deadline has passed or the load has ended. The ring's entries are
    // replaced when the end of the file has been reached; before that it keeps its entries.
    Result Run(LocalLog& log, SliceDeadline& deadline);
    // The packed head of every entry of the ring after a load that is Done, oldest first.
    std::vector<PackedHead> TakeHeads();

    // Gives up a load that is under way.
    void Cancel();
    bool Active() const { return load_.Active(); }
    // Whether the load under way has replaced the ring's entries.
    bool RingReplaced() const { return load_.RingReplaced(); }
    // After a load that is Done: where it ended in the file, and whether an entry's head changes
    // when it loses its last character at the slot size (only entries of the longest length do).
    const LogFileEnd& End() const { return load_.End(); }
    bool CutChangesHeads() const { return heads_.CutChangedHeads(); }
    // The most entries a ring can hold (tests choose fewer).
    void SetMaxEntries(int maxEntries) { load_.SetMaxEntries(maxEntries); }
    int MaxEntries() const { return load_.MaxEntries(); }

    // Tests: how the file's bytes are read (see TextModeReader).
    void SetReadFunction(TextModeReader::ReadFunction read) {
        load_.SetReadFunction(std::move(read));
    }

private:
    // Keeps the heads as the entries are stored.
    class Heads : public LogFileLoad::Observer {
    public:
        void Clear();
        // Room for the heads of a file of `bytes` bytes (see LogFileLoader.cpp).
        void Reserve(std::size_t bytes);
        void Stored(std::string_view text, bool replacedOldest) override;
        void Sized(int slotSize) override;
        void ReplacedNewest(std::string_view text) override;
        std::vector<PackedHead> Take();
        bool CutChangedHeads() const { return cutChanged_; }

    private:
        std::vector<PackedHead> heads_;
        std::size_t gone_ = 0;  // heads at the front whose entries went
        std::size_t longest_ = 0;
        bool sized_ = false;
        bool cutChanged_ = false;
        // Entries of the longest length so far whose head changes when they lose their last
        // character (only very short ones can): where they are and their head after that cut.
        std::vector<std::pair<std::size_t, PackedHead>> cutHeads_;
    };

    LogFileLoad load_;
    Heads heads_;
};

}  // namespace scentra
