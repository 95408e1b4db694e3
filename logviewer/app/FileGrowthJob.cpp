#include "FileGrowthJob.h"

#include "ViewerIds.h"

namespace scentra {

int FileGrowthJob::TimerId() const {
    return kLoadTimer;
}

LongJob::Slice FileGrowthJob::Start(SliceDeadline& deadline) {
    if (!growth_.Active()) {
        return Slice::kFailed;  // not prepared, or stopped since
    }
    return Read(deadline);
}

LongJob::Slice FileGrowthJob::Step(SliceDeadline& deadline) {
    if (!growth_.Active() && log_ != nullptr) {
        // The file is read: room for it in the log shown, in a slice of its own; the next ends
        // the job.
        if (roomMade_) {
            return Slice::kDone;
        }
        log_->ReserveGrowth(growth_.Gained().TextBytes(), growth_.Gained().Count());
        roomMade_ = true;
        return Slice::kMore;
    }
    return Read(deadline);
}

LongJob::Slice FileGrowthJob::Read(SliceDeadline& deadline) {
    const auto over = [&deadline](unsigned chunks) {
        return chunks > 0 ? deadline.Expired(chunks) : deadline.Left().count() <= 0;
    };
    switch (growth_.Run(over)) {
        case LogFileGrowth::Result::kRunning:
            return Slice::kMore;
        case LogFileGrowth::Result::kDone:
            // Where the log shown has no room for it, room is made in a slice of its own.
            return log_ != nullptr &&
                           !log_->HasRoomFor(growth_.Gained().TextBytes(), growth_.Gained().Count())
                       ? Slice::kMore
                       : Slice::kDone;
        case LogFileGrowth::Result::kFailed:
            break;
    }
    return Slice::kFailed;
}

void FileGrowthJob::Stop() {
    growth_.Cancel();
    roomMade_ = false;
}

}  // namespace scentra
