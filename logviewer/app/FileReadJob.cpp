/*
 * Reads a log file into the job's own ring through a loader, one slice per timer tick, and maps
 * the loader's result onto the slice result. A failure or a Stop frees the ring, so only a
 * finished read holds memory until TakeInto swaps it into the log shown.
 */
#include "FileReadJob.h"

#include "ViewerIds.h"

namespace scentra {

int FileReadJob::TimerId() const {
    return kLoadTimer;
}

LongJob::Slice FileReadJob::Start(SliceDeadline& deadline) {
    Release();
    if (!loader_.Start(path_)) {
        return Slice::kFailed;
    }
    return Read(deadline);
}

LongJob::Slice FileReadJob::Step(SliceDeadline& deadline) {
    return Read(deadline);
}

LongJob::Slice FileReadJob::Read(SliceDeadline& deadline) {
    switch (loader_.Run(ring_, deadline)) {
        case LogFileLoader::Result::Running:
            return Slice::kMore;
        case LogFileLoader::Result::Done:
            return Slice::kDone;
        case LogFileLoader::Result::Failed:
            break;
    }
    Release();
    return Slice::kFailed;
}

void FileReadJob::Stop() {
    loader_.Cancel();
    Release();
}

void FileReadJob::TakeInto(LocalLog& log, std::vector<PackedHead>& heads) {
    log.Swap(ring_);
    Release();
    heads = loader_.TakeHeads();
}

void FileReadJob::Release() {
    ring_.Allocate(0, 0);
}

}  // namespace scentra
