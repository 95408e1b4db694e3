#pragma once

#include "SliceClock.h"

namespace scentra {

// How a piece of long work ended.
enum class JobEnd {
    kDone,     // it did what it had to
    kFailed,   // it could not: a file that cannot be read, a search that found nothing
    kStopped,  // it was given up: by "Stop", for another job, or by itself when what it waited for
               // never came (a snapshot of which nothing could be read whole)
};

// One piece of long work on the window's thread, done a slice at a time so that the window keeps
// handling input between slices: reading a log, the fill, the filter passes, the search. What it
// works on is given to it before it starts; JobRunner starts, steps and stops it.
class LongJob {
public:
    // Where a job stands after a slice.
    enum class Slice { kMore, kDone, kFailed, kStopped };

    virtual ~LongJob() = default;

    // The window timer whose ticks drive the job's slices, and the pause before each next slice.
    virtual int TimerId() const = 0;
    virtual int SliceDelayMs() const { return 1; }
    // Whether the auto refresh waits while the job goes on past a slice (a refresh would start
    // it over).
    virtual bool HoldsRefresh() const { return false; }

    // Sets the job going. It may do a first slice's work at once, until `deadline`, and may end
    // there.
    virtual Slice Start(SliceDeadline& deadline) = 0;
    // One slice, until `deadline`.
    virtual Slice Step(SliceDeadline& deadline) = 0;
    // Gives up the work under way, leaving what it has done so far as the job says. What was
    // given to the job for its next start stays: a job can be stopped to start it afresh.
    virtual void Stop() = 0;
};

}  // namespace scentra
