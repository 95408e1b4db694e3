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
            return Slice::kDone;
        case LogFileGrowth::Result::kFailed:
            break;
    }
    return Slice::kFailed;
}

void FileGrowthJob::Stop() {
    growth_.Cancel();
}

}  // namespace scentra
