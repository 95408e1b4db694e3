#include "LogFileLoader.h"

#include <cstring>

#include "Logging/LogFile.h"

namespace scentra {

namespace {

// An entry is a C string: a chunk counts up to its first NUL.
std::size_t TextLength(std::string_view chunk) {
    const void* nul = std::memchr(chunk.data(), '\0', chunk.size());
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - chunk.data())
                          : chunk.size();
}

}  // namespace

bool LogFileLoader::Start(const std::filesystem::path& path) {
    Cancel();
    reader_ = std::make_unique<TextModeReader>();
    if (!reader_->Open(path)) {
        reader_.reset();
        return false;
    }
    phase_ = Phase::kCounting;
    chunks_ = 0;
    longest_ = 0;
    heads_.clear();
    return true;
}

void LogFileLoader::Cancel() {
    phase_ = Phase::kIdle;
    reader_.reset();
}

LogFileLoader::Result LogFileLoader::Finish(Result result) {
    Cancel();
    if (result != Result::Done) {
        heads_.clear();
    }
    return result;
}

LogFileLoader::Result LogFileLoader::Run(LocalLog& log, SliceDeadline& deadline) {
    if (!reader_) {
        return Result::Failed;
    }
    std::string_view chunk;
    if (phase_ == Phase::kCounting) {
        for (;;) {
            if (!reader_->Next(kLogChunkMax, chunk)) {
                break;
            }
            ++chunks_;
            const std::size_t length = reader_->SawNul() ? TextLength(chunk) : chunk.size();
            longest_ = length > longest_ ? length : longest_;
            if (deadline.Expired()) {
                return Result::Running;
            }
        }
        if (reader_->Failed() || !reader_->Rewind()) {
            return Finish(Result::Failed);
        }
        // Chunks that are nothing but NULs still need a slot byte for their (empty) text.
        const int slotSize = static_cast<int>(chunks_ > 0 && longest_ == 0 ? 1 : longest_);
        const int maxCapacity = LocalLog::MaxCapacity(slotSize);
        const int capacity = chunks_ > static_cast<std::size_t>(maxCapacity)
                                 ? maxCapacity
                                 : static_cast<int>(chunks_);
        if (!log.Allocate(capacity, slotSize)) {
            return Finish(Result::Failed);
        }
        phase_ = Phase::kAppending;
        slotSize_ = static_cast<std::size_t>(slotSize);
        heads_.clear();
        heads_.reserve(static_cast<std::size_t>(capacity));
        if (deadline.Expired()) {
            return Result::Running;
        }
    }
    if (phase_ != Phase::kAppending) {
        return Result::Failed;
    }
    // A slot keeps at most slotSize - 1 characters of its chunk: that is what the head is of.
    const std::size_t keep = slotSize_ > 0 ? slotSize_ - 1 : 0;
    while (reader_->Next(kLogChunkMax, chunk)) {
        log.Append(chunk);
        heads_.push_back(PackEntryHead(ScanEntryHead(chunk.substr(0, keep))));
        if (deadline.Expired()) {
            return Result::Running;
        }
    }
    const bool failed = reader_->Failed();
    // A file that grew between the passes leaves the newest chunks in the ring.
    const auto held = static_cast<std::size_t>(log.Count());
    if (heads_.size() > held) {
        heads_.erase(heads_.begin(), heads_.end() - static_cast<std::ptrdiff_t>(held));
    }
    return Finish(failed ? Result::Failed : Result::Done);
}

}  // namespace scentra
