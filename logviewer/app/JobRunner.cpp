#include "JobRunner.h"

#include "LogViewerView.h"
#include "ViewerIds.h"

namespace scentra {

void JobRunner::Start(LongJob& job) {
    if (running_ != nullptr) {
        LongJob& old = *running_;
        old.Stop();
        End(old, JobEnd::kStopped, &job);
    }
    running_ = &job;
    SliceDeadline deadline(budget_);
    Continue(job, job.Start(deadline));
}

void JobRunner::Stop() {
    if (running_ == nullptr) {
        return;
    }
    LongJob& job = *running_;
    job.Stop();
    End(job, JobEnd::kStopped, nullptr);
}

bool JobRunner::OnTimer(int id) {
    if (running_ == nullptr || running_->TimerId() != id) {
        return false;
    }
    LongJob& job = *running_;
    view_.StopTimer(id);
    SliceDeadline deadline(budget_);
    Continue(job, job.Step(deadline));
    return true;
}

void JobRunner::Continue(LongJob& job, LongJob::Slice slice) {
    switch (slice) {
        case LongJob::Slice::kMore:
            // A job that goes on past a slice keeps the auto refresh waiting, if it must; one that
            // ends at once leaves the timer to the command that started it.
            if (job.HoldsRefresh()) {
                view_.StopTimer(kRefreshTimer);
            }
            view_.StartTimer(job.TimerId(), job.SliceDelayMs());
            return;
        case LongJob::Slice::kDone:
            End(job, JobEnd::kDone, nullptr);
            return;
        case LongJob::Slice::kFailed:
            End(job, JobEnd::kFailed, nullptr);
            return;
        case LongJob::Slice::kStopped:
            End(job, JobEnd::kStopped, nullptr);
            return;
    }
}

void JobRunner::End(LongJob& job, JobEnd end, const LongJob* next) {
    view_.StopTimer(job.TimerId());
    running_ = nullptr;
    owner_.JobEnded(job, end, next);
}

}  // namespace scentra
