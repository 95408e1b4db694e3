#pragma once

#include <chrono>

#include "LongJob.h"
#include "SliceClock.h"

namespace scentra {

class LogViewerView;

// The one owner of long work. It runs one job at a time and drives its slices with the job's
// timer; before any job starts it stops the one that runs, the same way whatever the reason; and
// it hands every ending to its owner, which says what the window shows then.
//
//   no job  --Start(a)-->  a runs  --a's slice ends it-->            no job, a's ending reported
//                          a runs  --Stop()-->                       no job, a stopped
//                          a runs  --Start(b)-->  a stopped (told that b follows), b runs
//
// A job may end in its Start, before Start returns. Endings are reported after the job has left
// the runner, so the owner may start the next job from within.
class JobRunner {
public:
    class Owner {
    public:
        virtual ~Owner() = default;
        // `job` ended. `next` is the job about to take its place when that one stopped it, else
        // null: the window is then the owner's to put in order.
        virtual void JobEnded(LongJob& job, JobEnd end, const LongJob* next) = 0;
    };

    JobRunner(LogViewerView& view, Owner& owner) : view_(view), owner_(owner) {}
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Stops the running job, if any, then starts `job` (which may be the same job, afresh).
    void Start(LongJob& job);
    // Gives up the running job, if any; its ending is reported as stopped.
    void Stop();
    // A window timer fired. True when it was the running job's, which then did a slice.
    bool OnTimer(int id);

    LongJob* Running() const { return running_; }
    bool IsRunning(const LongJob& job) const { return running_ == &job; }
    bool HoldsRefresh() const { return running_ != nullptr && running_->HoldsRefresh(); }

    // The time a slice may take (kSliceBudget). Tests set 0 to cut every job into many slices.
    void SetSliceBudget(std::chrono::nanoseconds budget) { budget_ = budget; }
    std::chrono::nanoseconds SliceBudget() const { return budget_; }

private:
    void Continue(LongJob& job, LongJob::Slice slice);
    void End(LongJob& job, JobEnd end, const LongJob* next);

    LogViewerView& view_;
    Owner& owner_;
    LongJob* running_ = nullptr;
    std::chrono::nanoseconds budget_ = kSliceBudget;
};

}  // namespace scentra
