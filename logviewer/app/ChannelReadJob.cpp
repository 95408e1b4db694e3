/*
 * Reads a snapshot of the named log channel into the job's own ring across timer slices. Start
 * opens the snapshot and Step resumes it, both through Go. Go reads the entries, retries while a
 * writer holds the semaphore until lockWait_ has passed, then pauses while the entries settle, and
 * finally moves them into ring_. Release resets all per-snapshot state, so Start, Stop and
 * TakeInto each leave the job ready for another snapshot.
 */
#include "ChannelReadJob.h"

#include "Logging/SharedMemLog.h"
#include "ViewerIds.h"

namespace scentra {

ChannelReadJob::ChannelReadJob() : lockWait_(SharedMemLog::kDefaultEntryLockWait) {}

ChannelReadJob::~ChannelReadJob() = default;

int ChannelReadJob::TimerId() const {
    return kLoadTimer;
}

LongJob::Slice ChannelReadJob::Start(SliceDeadline& deadline) {
    (void)deadline;
    // Any snapshot and ring left by an earlier run are dropped before a new channel opens.
    Release();
    snapshot_ = std::make_unique<ChannelSnapshot>(name_);
    snapshot_->LeaveWaitsToCaller();
    if (!snapshot_->Open()) {
        // A channel that cannot be opened leaves no snapshot, so a later Step also fails at once.
        snapshot_.reset();
        return Slice::kFailed;
    }
    return Go();
}

LongJob::Slice ChannelReadJob::Step(SliceDeadline& deadline) {
    (void)deadline;
    if (!snapshot_) {
        return Slice::kFailed;
    }
    if (read_) {
        snapshot_->Settle();  // the pause before this round was the delay before this slice
    }
    return Go();
}

LongJob::Slice ChannelReadJob::Go() {
    if (!read_) {
        for (;;) {
            snapshot_->ReadEntries();
            if (!snapshot_->WaitingForLock()) {
                read_ = true;
                break;
            }
            // A writer holds the semaphore: look again soon, and read without it once the
            // channel's wait has passed, as one wait of that length would.
            const auto now = std::chrono::steady_clock::now();
            if (!waitingSince_) {
                waitingSince_ = now;
            }
            // With a lock wait of 50 ms, the job retries every 10 ms until 50 ms have passed since
            // the first miss.
            if (now - *waitingSince_ < lockWait_) {
                delayMs_ = static_cast<int>(kLockRetry.count());
                return Slice::kMore;
            }
            // The loop then reads once more, this time without the semaphore.
            snapshot_->GiveUpLock();
        }
    }
    if (snapshot_->Settling()) {
        delayMs_ = static_cast<int>(ChannelSnapshot::kSettlePause.count());
        return Slice::kMore;
    }
    const ChannelSnapshot::Result result = snapshot_->Finish(ring_);
    // The snapshot is dropped whatever the result, which closes the channel.
    snapshot_.reset();
    switch (result) {
        case ChannelSnapshot::Result::kTaken:
            return Slice::kDone;
        case ChannelSnapshot::Result::kNoChannel:
            return Slice::kFailed;
        case ChannelSnapshot::Result::kNothingSettled:
            // An empty settle falls through to kStopped, so the log shown stays as it is.
            break;
    }
    return Slice::kStopped;
}

void ChannelReadJob::Stop() {
    Release();
}

void ChannelReadJob::TakeInto(LocalLog& log) {
    log.Swap(ring_);
    Release();
}

void ChannelReadJob::Release() {
    snapshot_.reset();  // closes the channel
    read_ = false;
    waitingSince_.reset();
    delayMs_ = 1;
    ring_.Allocate(0, 0);
}

}  // namespace scentra
