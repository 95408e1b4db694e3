#include "Logging/LogFile.h"

#include <cstring>

#include "Logging/LocalLog.h"

namespace scentra {

namespace {

// An entry is a C string: a chunk counts up to its first NUL.
std::string_view TextOf(std::string_view chunk) {
    const void* nul = std::memchr(chunk.data(), '\0', chunk.size());
    return nul != nullptr
               ? chunk.substr(
                     0, static_cast<std::size_t>(static_cast<const char*>(nul) - chunk.data()))
               : chunk;
}

}  // namespace

LogFileLoad::LogFileLoad(int maxEntries) : maxEntries_(maxEntries > 0 ? maxEntries : 1) {}

LogFileLoad::~LogFileLoad() = default;

bool LogFileLoad::Start(const std::filesystem::path& path) {
    Cancel();
    reader_ = std::make_unique<TextModeReader>();
    if (read_) {
        reader_->SetReadFunction(read_);
    }
    if (!reader_->Open(path)) {
        reader_.reset();
        return false;
    }
    entries_ = PackedEntries(maxEntries_);
    longest_ = 0;
    chunkCount_ = 0;
    lastOpen_.clear();
    grew_ = false;
    end_ = LogFileEnd();
    // The texts take at most the file's bytes (CR LF becomes LF, a NUL ends a text): room for
    // them all now, so that they are never moved while they are read. A file too large for the
    // memory fails here, before anything is read.
    const long long size = reader_->FileSize();
    startSize_ = size > 0 ? static_cast<std::size_t>(size) : 0;
    const auto bytes = static_cast<std::size_t>(size > 0 ? size : 0);
    if (size > 0 && !entries_.ReserveText(bytes + (roomToGrow_ ? bytes / 8 : 0))) {
        Cancel();
        return false;
    }
    phase_ = Phase::kReading;
    return true;
}

void LogFileLoad::Cancel() {
    phase_ = Phase::kIdle;
    reader_.reset();
    entries_.Clear();
    open_.clear();
}

LogFileLoad::Result LogFileLoad::Finish(Result result) {
    Cancel();
    return result;
}

std::size_t LogFileLoad::NextChunks() {
    std::size_t got = reader_->Buffered(kLogChunkMax, chunks_.data(), chunks_.size());
    if (got == 0 && reader_->Next(kLogChunkMax, chunks_[0])) {
        got = 1;  // a chunk that runs past the read, or a long line's cut: one at a time
    }
    return got;
}

void LogFileLoad::NoteOpenLine(std::size_t got) {
    // Only the chunk before the end of the file can lack its line end without being full.
    const std::string_view last = chunks_[got - 1];
    if (last.back() != '\n' && last.size() < kLogChunkMax) {
        open_.assign(last);
    } else {
        open_.clear();
    }
}

bool LogFileLoad::CompleteOpenLine(LocalLog& log, Observer* observer) {
    if (log.Count() == 0) {
        open_.clear();  // a ring of no slots kept nothing of it
    }
    while (!open_.empty()) {
        // A CR at the end may be the first half of a CR LF: one character tells.
        const bool cr = open_.back() == '\r';
        const std::size_t room = cr ? 1 : kLogChunkMax - open_.size();
        std::string_view piece;
        if (!reader_->Next(room, piece)) {
            return false;  // nothing more yet
        }
        if (cr && piece == "\n") {
            open_.back() = '\n';
        } else {
            open_.append(piece);
        }
        const std::string_view stored = log.ReplaceNewest(TextOf(open_));
        if (observer != nullptr) {
            observer->ReplacedNewest(stored);
        }
        if (open_.back() == '\n' || open_.size() >= kLogChunkMax) {
            open_.clear();  // the line has ended, or the chunk is full
            return true;
        }
        if (!cr && piece.size() < room) {
            return false;  // the end of the file again, in the middle of the line
        }
    }
    return true;
}

LogFileLoad::Result LogFileLoad::Run(LocalLog& log, const PieceOver& over, Observer* observer) {
    if (!reader_) {
        return Result::kFailed;
    }
    if (phase_ == Phase::kReading) {
        for (;;) {
            const std::size_t got = NextChunks();
            if (got == 0) {
                break;
            }
            const bool nul = reader_->SawNul();
            for (std::size_t i = 0; i < got; ++i) {
                const std::string_view text = nul ? TextOf(chunks_[i]) : chunks_[i];
                longest_ = text.size() > longest_ ? text.size() : longest_;
                const bool full = entries_.Full();
                std::string_view stored;
                if (!entries_.Add(text, &stored)) {
                    return Finish(Result::kFailed);
                }
                if (observer != nullptr) {
                    observer->Stored(stored, full);
                }
            }
            NoteOpenLine(got);
            chunkCount_ += got;
            const std::string_view last = chunks_[got - 1];
            if (last.back() != '\n') {
                lastOpen_.assign(last);
            } else {
                lastOpen_.clear();
            }
            if (over(static_cast<unsigned>(got))) {
                return Result::kRunning;
            }
        }
        if (reader_->Failed()) {
            return Finish(Result::kFailed);
        }
        NoteEnd();
        // The end of the file: N slots of L bytes. Chunks that are nothing but NULs still need
        // a slot byte for their (empty) text. A chunk is at most kLogChunkMax long.
        const int slotSize = entries_.Count() > 0 && longest_ == 0 ? 1 : static_cast<int>(longest_);
        log.Adopt(std::move(entries_), slotSize, roomToGrow_);
        entries_ = PackedEntries();
        phase_ = Phase::kGrowing;
        if (observer != nullptr) {
            observer->Sized(slotSize);
        }
        if (over(0)) {
            return Result::kRunning;
        }
    }
    if (phase_ != Phase::kGrowing) {
        return Result::kFailed;
    }
    // What the file gained since its end was reached goes into the ring as into a live one.
    reader_->ResumeAfterEnd();
    const std::uint64_t ringEnd = reader_->FileOffset();
    const auto finish = [&] {
        if (reader_->FileOffset() != ringEnd) {
            grew_ = true;
            end_.exact = false;  // the ring's slot count is the first end's
        }
        return Finish(reader_->Failed() ? Result::kFailed : Result::kDone);
    };
    {
        LogBuffer::AppendBatch batch(log);
        if (!CompleteOpenLine(log, observer)) {
            return finish();
        }
        for (;;) {
            const std::size_t got = NextChunks();
            if (got == 0) {
                break;
            }
            const bool nulFree = !reader_->SawNul();
            for (std::size_t i = 0; i < got && log.Capacity() > 0; ++i) {
                const bool full = log.Count() == log.Capacity();
                const std::string_view stored = batch.Append(chunks_[i], nulFree);
                if (observer != nullptr) {
                    observer->Stored(stored, full);
                }
            }
            if (log.Capacity() > 0) {
                NoteOpenLine(got);
            }
            if (over(static_cast<unsigned>(got))) {
                grew_ = true;
                end_.exact = false;
                return Result::kRunning;
            }
        }
    }
    return finish();
}

void LogFileLoad::NoteEnd() {
    end_ = LogFileEnd();
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    if (!reader_->Identity(device, inode)) {
        return;
    }
    end_.device = device;
    end_.inode = inode;
    end_.size = reader_->FileOffset();
    const std::size_t check = end_.size < LogFileEnd::kCheckBytes
                                  ? static_cast<std::size_t>(end_.size)
                                  : LogFileEnd::kCheckBytes;
    if (!reader_->ReadBack(end_.size - check, check, end_.lastBytes) ||
        end_.lastBytes.size() != check) {
        return;
    }
    end_.openChunk = lastOpen_;
    end_.chunks = chunkCount_;
    end_.longest = longest_;
    end_.exact = !grew_;
    end_.valid = true;
}

// --- What a file gained
// ---------------------------------------------------------------------------

LogFileGrowth::LogFileGrowth() = default;

LogFileGrowth::~LogFileGrowth() = default;

void LogFileGrowth::Cancel() {
    reader_.reset();
    gained_.Clear();
    lastOpen_.clear();
}

bool LogFileGrowth::Start(const std::filesystem::path& path, const LogFileEnd& end) {
    Cancel();
    if (!end.valid || !end.exact || end.openChunk.size() > end.size) {
        return false;
    }
    auto reader = std::make_unique<TextModeReader>();
    if (read_) {
        reader->SetReadFunction(read_);
    }
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    if (!reader->Open(path) || !reader->Identity(device, inode) || device != end.device ||
        inode != end.inode) {
        return false;  // another file under the name (a rotated log), or none
    }
    const long long size = reader->FileSize();
    if (size < 0 || static_cast<std::uint64_t>(size) < end.size) {
        return false;  // cut short: rewritten
    }
    std::string last;
    if (!reader->ReadBack(end.size - end.lastBytes.size(), end.lastBytes.size(), last) ||
        last != end.lastBytes) {
        return false;  // the bytes read before are not there any more
    }
    // An open last chunk is read again from its start, with what follows it.
    if (!reader->SeekTo(end.size - end.openChunk.size())) {
        return false;
    }
    before_ = end;
    end_ = LogFileEnd();
    gained_ = PackedEntries(PackedEntries::kUnbounded);
    longest_ = 0;
    replaces_ = !end.openChunk.empty();
    reader_ = std::move(reader);
    return true;
}

LogFileGrowth::Result LogFileGrowth::Run(const PieceOver& over) {
    if (!reader_) {
        return Result::kFailed;
    }
    for (;;) {
        std::size_t got = reader_->Buffered(kLogChunkMax, chunks_.data(), chunks_.size());
        if (got == 0 && reader_->Next(kLogChunkMax, chunks_[0])) {
            got = 1;
        }
        if (got == 0) {
            break;
        }
        const bool nul = reader_->SawNul();
        for (std::size_t i = 0; i < got; ++i) {
            const std::string_view text = nul ? TextOf(chunks_[i]) : chunks_[i];
            longest_ = text.size() > longest_ ? text.size() : longest_;
            if (!gained_.Add(text)) {
                Cancel();
                return Result::kFailed;
            }
        }
        const std::string_view last = chunks_[got - 1];
        if (last.back() != '\n') {
            lastOpen_.assign(last);
        } else {
            lastOpen_.clear();
        }
        if (over(static_cast<unsigned>(got))) {
            return Result::kRunning;
        }
    }
    if (reader_->Failed()) {
        Cancel();
        return Result::kFailed;
    }
    end_ = before_;
    end_.size = reader_->FileOffset();
    const std::size_t check = end_.size < LogFileEnd::kCheckBytes
                                  ? static_cast<std::size_t>(end_.size)
                                  : LogFileEnd::kCheckBytes;
    if (!reader_->ReadBack(end_.size - check, check, end_.lastBytes) ||
        end_.lastBytes.size() != check) {
        Cancel();
        return Result::kFailed;
    }
    if (gained_.Count() > 0) {
        end_.openChunk = lastOpen_;
        end_.chunks =
            before_.chunks + static_cast<std::uint64_t>(gained_.Count()) - (replaces_ ? 1U : 0U);
        end_.longest = longest_ > before_.longest ? longest_ : before_.longest;
    }
    reader_.reset();
    return Result::kDone;
}

int LogFileGrowth::ApplyTo(LocalLog& log, int maxEntries) {
    const int slotSize = end_.chunks > 0 && end_.longest == 0 ? 1 : static_cast<int>(end_.longest);
    const std::uint64_t most = maxEntries > 0 ? static_cast<std::uint64_t>(maxEntries) : 1U;
    const auto capacity = static_cast<int>(end_.chunks < most ? end_.chunks : most);
    const int gone = log.Extend(gained_, replaces_, capacity, slotSize);
    gained_.Clear();
    return gone;
}

bool LoadLogFile(LocalLog& log, const std::filesystem::path& path) {
    LogFileLoad load;
    return LoadLogFile(log, path, load);
}

bool LoadLogFile(LocalLog& log, const std::filesystem::path& path, LogFileLoad& load) {
    if (!load.Start(path)) {
        return false;
    }
    // Read into a ring of its own, so that a file that cannot be read leaves `log` as it was.
    LocalLog read(0, 0);
    LogFileLoad::Result result;
    do {
        result = load.Run(read, [](unsigned) { return false; });
    } while (result == LogFileLoad::Result::kRunning);
    if (result != LogFileLoad::Result::kDone) {
        return false;
    }
    log.Swap(read);
    return true;
}

}  // namespace scentra
