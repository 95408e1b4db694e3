#pragma once

#include <filesystem>
#include <vector>

#include "GridRows.h"
#include "LogFileLoader.h"
#include "Logging/LocalLog.h"
#include "LongJob.h"

namespace scentra {

// Reading a log file, in slices, into a ring of its own: the log shown, and the grid over it, stay
// as they are until the file has been read whole. Done: the entries are ready to be taken. Failed:
// the file cannot be opened or read. Stopped: nothing of the file is kept. Only a done read holds
// memory once it has ended.
class FileReadJob final : public LongJob {
public:
    void SetPath(std::filesystem::path path) { path_ = std::move(path); }
    const std::filesystem::path& Path() const { return path_; }

    int TimerId() const override;
    // The slices follow each other as soon as the window has handled what is pending: a timer of
    // 0 ms fires only after the events already queued, so input still comes between them, without
    // a millisecond of idle time after each slice.
    int SliceDelayMs() const override { return 0; }
    // A refresh would start the read over, and a long read would never end.
    bool HoldsRefresh() const override { return true; }
    // Opens the file and reads the first slice: a file read in one slice ends here.
    Slice Start(SliceDeadline& deadline) override;
    Slice Step(SliceDeadline& deadline) override;
    void Stop() override;

    // After a read that is done: its entries replace `log`'s (whose old entries go), and `heads`
    // gets each entry's packed head, oldest first.
    void TakeInto(LocalLog& log, std::vector<PackedHead>& heads);

    // After a read that is done: where it ended in the file, and whether an entry's head changes
    // with the cut at the slot size.
    const LogFileEnd& End() const { return loader_.End(); }
    bool CutChangesHeads() const { return loader_.CutChangesHeads(); }

    // The file load (tests put a failing read in it).
    LogFileLoader& Loader() { return loader_; }
    // Memory the job holds for a read.
    std::size_t HeldBytes() const { return ring_.StorageBytes(); }

private:
    Slice Read(SliceDeadline& deadline);
    void Release();

    std::filesystem::path path_;
    LogFileLoader loader_;
    LocalLog ring_{0, 0};
};

}  // namespace scentra
