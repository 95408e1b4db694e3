#pragma once

#include <filesystem>

#include "Logging/LocalLog.h"
#include "Logging/LogFile.h"
#include "LongJob.h"

namespace scentra {

// Reading only what the log file shown gained since it was read, in slices, aside: the log shown,
// and the grid over it, stay as they are until the file's end has been reached. It starts only
// for the same file, grown and otherwise unchanged (Prepare); anything else is read whole
// (FileReadJob). Done: what was read is ready to be applied to the log. Failed: the file cannot
// be read. Stopped: nothing of it is kept.
class FileGrowthJob final : public LongJob {
public:
    // Opens the file and checks it against where the read of the log shown ended. False when the
    // file must be read whole. `log` is the log shown: once the file is read, a slice of its own
    // makes room in it for what was read (a large log's room grows by remapping it, which takes
    // time in proportion to its size), so that applying it later moves nothing.
    bool Prepare(const std::filesystem::path& path, const LogFileEnd& end, LocalLog& log) {
        log_ = &log;
        roomMade_ = false;
        return growth_.Start(path, end);
    }

    int TimerId() const override;
    // As a whole read: one slice after the other once the window has handled what is pending.
    int SliceDelayMs() const override { return 0; }
    bool HoldsRefresh() const override { return true; }
    Slice Start(SliceDeadline& deadline) override;
    Slice Step(SliceDeadline& deadline) override;
    void Stop() override;

    // What was read, after a read that is done.
    LogFileGrowth& Growth() { return growth_; }

private:
    Slice Read(SliceDeadline& deadline);

    LogFileGrowth growth_;
    LocalLog* log_ = nullptr;
    bool roomMade_ = false;
};

}  // namespace scentra
