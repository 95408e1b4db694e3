#include "LogFileLoader.h"

#include <algorithm>
#include <cstring>

#include "Logging/LogFile.h"

namespace scentra {

namespace {

// How much of a fresh ring is made resident at a time, ahead of the appends.
constexpr int kPrefaultBytes = 256 << 10;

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
    chunkCount_ = 0;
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

std::size_t LogFileLoader::NextChunks() {
    std::size_t got = reader_->Buffered(kLogChunkMax, chunks_.data(), chunks_.size());
    if (got == 0 && reader_->Next(kLogChunkMax, chunks_[0])) {
        got = 1;  // a chunk that runs past the read, or a long line's cut: one at a time
    }
    return got;
}

LogFileLoader::Result LogFileLoader::Run(LocalLog& log, SliceDeadline& deadline) {
    if (!reader_) {
        return Result::Failed;
    }
    if (phase_ == Phase::kCounting) {
        for (;;) {
            const std::size_t got = NextChunks();
            if (got == 0) {
                break;
            }
            for (std::size_t i = 0; i < got; ++i) {
                const std::string_view chunk = chunks_[i];
                const std::size_t length = reader_->SawNul() ? TextLength(chunk) : chunk.size();
                longest_ = length > longest_ ? length : longest_;
            }
            chunkCount_ += got;
            if (deadline.Expired(static_cast<unsigned>(got))) {
                return Result::Running;
            }
        }
        if (reader_->Failed() || !reader_->Rewind()) {
            return Finish(Result::Failed);
        }
        // Chunks that are nothing but NULs still need a slot byte for their (empty) text.
        const int slotSize = static_cast<int>(chunkCount_ > 0 && longest_ == 0 ? 1 : longest_);
        const int maxCapacity = LocalLog::MaxCapacity(slotSize);
        const int capacity = chunkCount_ > static_cast<std::size_t>(maxCapacity)
                                 ? maxCapacity
                                 : static_cast<int>(chunkCount_);
        if (!log.Allocate(capacity, slotSize)) {
            return Finish(Result::Failed);
        }
        phase_ = Phase::kAppending;
        appended_ = prefaulted_ = 0;
        // A quarter of a megabyte of the ring at a time: the pages are still in the cache when
        // the slots are written into them.
        prefaultStep_ =
            static_cast<std::size_t>(slotSize > 0 ? std::max(1, kPrefaultBytes / slotSize) : 1);
        heads_.clear();
        heads_.reserve(static_cast<std::size_t>(capacity));
        if (deadline.Expired()) {
            return Result::Running;
        }
    }
    if (phase_ != Phase::kAppending) {
        return Result::Failed;
    }
    {
        // The ring is this window's own: one taking of its lock covers the slice's appends.
        LogBuffer::AppendBatch batch(log);
        const auto capacity = static_cast<std::size_t>(log.Capacity());
        for (;;) {
            const std::size_t got = NextChunks();
            if (got == 0) {
                break;
            }
            const bool nulFree = !reader_->SawNul();
            for (std::size_t i = 0; i < got; ++i) {
                if (appended_ == prefaulted_ && prefaulted_ < capacity) {
                    log.PrefaultSlots(static_cast<int>(prefaulted_),
                                      static_cast<int>(prefaultStep_));
                    prefaulted_ += prefaultStep_;
                }
                ++appended_;
                // The head of what the slot keeps (at most slotSize - 1 characters, up to a
                // NUL), read from the chunk rather than from the slot just written.
                const std::string_view chunk = chunks_[i];
                const std::size_t kept = batch.Append(chunk, nulFree).size();
                heads_.push_back(PackEntryHead(ScanEntryHead(chunk.substr(0, kept))));
            }
            if (deadline.Expired(static_cast<unsigned>(got))) {
                return Result::Running;
            }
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
