#include "ChannelReadJob.h"

#include "Logging/SharedMemLog.h"
#include "ViewerIds.h"

namespace scentra {

int ChannelReadJob::TimerId() const {
    return kLoadTimer;
}

LongJob::Slice ChannelReadJob::Start(SliceDeadline& deadline) {
    (void)deadline;
    Release();
    switch (TakeLiveSnapshot(ring_, name_)) {
        case ChannelSnapshot::Result::kTaken:
            return Slice::kDone;
        case ChannelSnapshot::Result::kNoChannel:
            return Slice::kFailed;
        case ChannelSnapshot::Result::kNothingSettled:
            break;
    }
    return Slice::kStopped;
}

LongJob::Slice ChannelReadJob::Step(SliceDeadline& deadline) {
    (void)deadline;
    return Slice::kDone;  // a snapshot ends in its first slice
}

void ChannelReadJob::Stop() {
    Release();
}

void ChannelReadJob::TakeInto(LocalLog& log) {
    log.Swap(ring_);
    Release();
}

void ChannelReadJob::Release() {
    ring_.Allocate(0, 0);
}

}  // namespace scentra
