#include "LogFileLoader.h"

#include "Logging/LargeBlocks.h"

namespace scentra {

namespace {

// Entries are rarely shorter than this: room for the heads of a file's entries is taken up front
// for as many as it would hold of them. Room not written takes no memory, and a vector that had
// to grow would copy millions of heads in one piece of work.
constexpr std::size_t kShortEntry = 16;

}  // namespace

bool LogFileLoader::Start(const std::filesystem::path& path) {
    heads_.Clear();
    load_.SetRoomToGrow(true);  // a refresh appends what the file gains
    if (!load_.Start(path)) {
        return false;
    }
    heads_.Reserve(load_.StartSize());
    return true;
}

void LogFileLoader::Cancel() {
    load_.Cancel();
    heads_.Clear();
}

LogFileLoader::Result LogFileLoader::Run(LocalLog& log, SliceDeadline& deadline) {
    if (!load_.Active()) {
        return Result::Failed;
    }
    const auto over = [&deadline](unsigned chunks) {
        return chunks > 0 ? deadline.Expired(chunks) : deadline.Left().count() <= 0;
    };
    switch (load_.Run(log, over, &heads_)) {
        case LogFileLoad::Result::kRunning:
            return Result::Running;
        case LogFileLoad::Result::kDone:
            return Result::Done;
        case LogFileLoad::Result::kFailed:
            break;
    }
    heads_.Clear();
    return Result::Failed;
}

std::vector<PackedHead> LogFileLoader::TakeHeads() {
    return heads_.Take();
}

void LogFileLoader::Heads::Clear() {
    std::vector<PackedHead>().swap(heads_);
    gone_ = 0;
    longest_ = 0;
    sized_ = false;
    cutChanged_ = false;
    cutHeads_.clear();
}

void LogFileLoader::Heads::Reserve(std::size_t bytes) {
    heads_.reserve(bytes / kShortEntry + 1);
    AskHugePages(heads_.data(), heads_.capacity());
}

void LogFileLoader::Heads::Stored(std::string_view text, bool replacedOldest) {
    if (replacedOldest) {
        ++gone_;
    }
    const PackedHead head = PackEntryHead(ScanEntryHead(text));
    if (!sized_ && !text.empty() && text.size() >= longest_) {
        // Should this turn out to be the longest entry, it loses its last character.
        if (text.size() > longest_) {
            longest_ = text.size();
            cutHeads_.clear();
        }
        const PackedHead cut = PackEntryHead(ScanEntryHead(text.substr(0, text.size() - 1)));
        if (cut != head) {
            cutHeads_.emplace_back(heads_.size(), cut);
        }
    }
    heads_.push_back(head);
}

void LogFileLoader::Heads::Sized(int slotSize) {
    sized_ = true;
    if (slotSize > 0 && static_cast<std::size_t>(slotSize) == longest_) {
        for (const auto& [at, cut] : cutHeads_) {
            heads_[at] = cut;
        }
        cutChanged_ = !cutHeads_.empty();
    }
    cutHeads_.clear();
}

void LogFileLoader::Heads::ReplacedNewest(std::string_view text) {
    if (!heads_.empty()) {
        heads_.back() = PackEntryHead(ScanEntryHead(text));
    }
}

std::vector<PackedHead> LogFileLoader::Heads::Take() {
    if (gone_ > 0) {
        heads_.erase(heads_.begin(), heads_.begin() + static_cast<std::ptrdiff_t>(gone_));
    }
    std::vector<PackedHead> heads = std::move(heads_);
    const bool cutChanged = cutChanged_;
    Clear();
    cutChanged_ = cutChanged;
    return heads;
}

}  // namespace scentra
