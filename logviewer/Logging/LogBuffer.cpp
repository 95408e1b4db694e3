/*
 * Keeps a ring of fixed-size text slots behind a 24-byte header of six 32-bit fields, in a block
 * the caller owns and may share with another process. Attach checks an existing header and Init
 * writes a new one. Both cache the capacity and slot size, and every later slot address comes from
 * those cached values, never from the header. Append and AppendBatch both store through
 * StoreEntry, which moves the header's indices and then hands the cut text to StoreSlot. First and
 * Next walk the slots from the oldest with cursor_, and SaveToFile uses them to write Count()
 * entries to a file with CR LF line ends.
 */
#include "Logging/LogBuffer.h"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/SharedFolder.h"
#include "platform/SystemError.h"

namespace scentra {

// The header's fields are read and written in place as native 32-bit integers.
static_assert(std::endian::native == std::endian::little,
              "the ring header is little-endian and accessed in place");

namespace {

// Byte offsets of the six 4-byte header fields; the last ends at 24, which is kHeaderSize.
constexpr std::size_t kTotalSizeAt = 0;
constexpr std::size_t kSlotSizeAt = 4;
constexpr std::size_t kCapacityAt = 8;
constexpr std::size_t kCountAt = 12;
constexpr std::size_t kOldestAt = 16;
constexpr std::size_t kNewestAt = 20;

// Another process may write the header at any time, so every access is a single atomic one
// (relaxed: the semaphore orders what needs ordering).
std::int32_t LoadAt(const std::byte* block, std::size_t offset) {
    // atomic_ref needs a non-const object, so the const is cast away; a load never writes through
    // it.
    auto* field = reinterpret_cast<std::int32_t*>(const_cast<std::byte*>(block + offset));
    return std::atomic_ref<std::int32_t>(*field).load(std::memory_order_relaxed);
}

void StoreAt(std::byte* block, std::size_t offset, std::int32_t value) {
    auto* field = reinterpret_cast<std::int32_t*>(block + offset);
    std::atomic_ref<std::int32_t>(*field).store(value, std::memory_order_relaxed);
}

// atomic_ref on an int32 needs int32 alignment, so Attach and Setup refuse a block that fails this
// test.
bool Aligned(const std::byte* block) {
    return reinterpret_cast<std::uintptr_t>(block) % alignof(std::int32_t) == 0;
}

// Holds the ring's lock for one entry operation, when there is a lock and it could be taken.
class LockGuard {
public:
    // lock_ is left null when there is no lock or Acquire fails, so the destructor releases only a
    // lock this guard really took.
    explicit LockGuard(EntryLock* lock)
        : lock_(lock != nullptr && lock->Acquire() ? lock : nullptr) {}
    ~LockGuard() {
        if (lock_ != nullptr) {
            lock_->Release();
        }
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    EntryLock* lock_;
};

// Writes through a buffer, turning every LF into CR LF.
class TextModeWriter {
public:
    // Put drains before the buffer would pass kSize, so the reserved storage is never reallocated.
    explicit TextModeWriter(std::FILE* file) : file_(file) { buffer_.reserve(kSize + 2); }
    void Write(std::string_view text) {
        std::size_t from = 0;
        while (from < text.size()) {
            const std::size_t lf = text.find('\n', from);
            const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
            Put(text.substr(from, end - from));
            if (lf == std::string_view::npos) {
                break;
            }
            Put("\r\n");
            from = lf + 1;
        }
    }
    bool Finish() {
        Drain();
        return ok_;
    }

private:
    static constexpr std::size_t kSize = 1 << 16;
    // Say the buffer holds 65000 bytes and a 1000-byte piece arrives: the buffer is written out
    // first, then the piece is buffered. A piece longer than kSize goes straight to fwrite once
    // the buffer is drained, so output order is kept. After the first short write ok_ stays false,
    // and the && skips every later fwrite.
    void Put(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > kSize) {
            Drain();
        }
        if (bytes.size() > kSize) {
            ok_ = ok_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
            return;
        }
        buffer_.append(bytes);
    }
    void Drain() {
        if (!buffer_.empty()) {
            ok_ = ok_ && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
            buffer_.clear();
        }
    }
    std::FILE* file_;
    std::string buffer_;
    bool ok_ = true;
};

}  // namespace

LogBuffer::~LogBuffer() = default;

std::int32_t LogBuffer::Load(std::size_t offset) const {
    return LoadAt(header_, offset);
}

void LogBuffer::Store(std::size_t offset, std::int32_t value) {
    StoreAt(header_, offset, value);
}

LogBufferHeader LogBuffer::ReadHeader(const std::byte* block) {
    return {LoadAt(block, kTotalSizeAt), LoadAt(block, kSlotSizeAt), LoadAt(block, kCapacityAt),
            LoadAt(block, kCountAt),     LoadAt(block, kOldestAt),   LoadAt(block, kNewestAt)};
}

void LogBuffer::WriteHeader(std::byte* block, const LogBufferHeader& header) {
    StoreAt(block, kTotalSizeAt, header.totalSize);
    StoreAt(block, kSlotSizeAt, header.slotSize);
    StoreAt(block, kCapacityAt, header.capacity);
    StoreAt(block, kCountAt, header.count);
    StoreAt(block, kOldestAt, header.oldest);
    StoreAt(block, kNewestAt, header.newest);
}

LogBufferHeader LogBuffer::Header() const {
    return header_ != nullptr ? ReadHeader(header_) : LogBufferHeader{0, 0, 0, 0, 0, 0};
}

void LogBuffer::Detach() {
    header_ = nullptr;
    slots_ = nullptr;
    capacity_ = 0;
    slotSize_ = 0;
    cursor_ = 0;
}

// No size check is possible here and slots_ stays null; negative geometry becomes 0, so Append
// refuses to store anything.
void LogBuffer::AttachHeader(std::byte* header) {
    Detach();
    const LogBufferHeader h = ReadHeader(header);
    header_ = header;
    capacity_ = h.capacity > 0 ? h.capacity : 0;
    slotSize_ = h.slotSize > 0 ? h.slotSize : 0;
}

// The product is taken in long long so that two int32 values cannot overflow. Example: capacity 4
// and slotSize 32 need 24 + 128 = 152, totalSize must equal 152, and blockSize must be at least
// 152. With capacity 0 only the empty indices (oldest 0, newest -1) are accepted.
std::byte* LogBuffer::Attach(std::byte* block, std::size_t blockSize) {
    Detach();
    if (block == nullptr || !Aligned(block) || blockSize < kHeaderSize) {
        return nullptr;
    }
    const LogBufferHeader h = ReadHeader(block);
    const long long need =
        static_cast<long long>(kHeaderSize) + static_cast<long long>(h.capacity) * h.slotSize;
    const bool geometry = h.slotSize >= 1 && h.capacity >= 0 && h.totalSize == need &&
                          static_cast<unsigned long long>(need) <= blockSize;
    const bool indices = h.count >= 0 && h.count <= h.capacity &&
                         (h.capacity == 0 ? h.oldest == 0 && h.newest == -1
                                          : h.oldest >= 0 && h.oldest < h.capacity &&
                                                h.newest >= -1 && h.newest < h.capacity);
    if (!geometry || !indices) {
        return nullptr;
    }
    header_ = block;
    slots_ = block + kHeaderSize;
    capacity_ = h.capacity;
    slotSize_ = h.slotSize;
    cursor_ = 0;
    return slots_;
}

bool LogBuffer::Init(std::byte* block, std::size_t blockSize, int capacity, int slotSize) {
    return Setup(block, blockSize, capacity, slotSize);
}

// need must fit int32 because it is stored in totalSize. A capacity or slot size of 0 is accepted,
// but such a ring never stores an entry. Only the first need bytes of the block are zeroed.
bool LogBuffer::Setup(std::byte* block, std::size_t blockSize, int capacity, int slotSize) {
    Detach();
    if (block == nullptr || !Aligned(block) || capacity < 0 || slotSize < 0) {
        return false;
    }
    const long long need =
        static_cast<long long>(kHeaderSize) + static_cast<long long>(capacity) * slotSize;
    if (need > std::numeric_limits<std::int32_t>::max() ||
        static_cast<unsigned long long>(need) > blockSize) {
        return false;
    }
    header_ = block;
    slots_ = block + kHeaderSize;
    capacity_ = capacity;
    slotSize_ = slotSize;
    std::memset(block, 0, static_cast<std::size_t>(need));
    Store(kTotalSizeAt, static_cast<std::int32_t>(need));
    Store(kSlotSizeAt, slotSize);
    Store(kCapacityAt, capacity);
    return Reset();
}

// Takes no lock, so a concurrent writer may interleave with the clearing.
bool LogBuffer::Reset() {
    if (header_ == nullptr) {
        return false;
    }
    ClearSlots();
    Store(kCountAt, 0);
    Store(kOldestAt, 0);
    Store(kNewestAt, -1);
    cursor_ = 0;
    return true;
}

int LogBuffer::Count() const {
    if (header_ == nullptr) {
        return 0;
    }
    const std::int32_t count = Load(kCountAt);
    // A count written out of range by another process is clamped to 0..capacity_.
    return count < 0 ? 0 : (count > capacity_ ? capacity_ : count);
}

bool LogBuffer::Append(std::string_view text) {
    if (header_ == nullptr || capacity_ <= 0 || slotSize_ <= 0) {
        return false;
    }
    LockGuard guard(lock_);
    StoreEntry(text);
    return true;
}

std::string_view LogBuffer::StoreEntry(std::string_view text, bool nulFree) {
    if (header_ == nullptr || capacity_ <= 0 || slotSize_ <= 0) {
        return {};
    }
    // The header through this file's helpers, which inline where the members (open to
    // interposition in position-independent code) stay calls: this runs for every entry.
    std::int32_t next = LoadAt(header_, kNewestAt) + 1;
    // When newest is -1 (empty), next becomes 0; a bad or last index wraps to 0.
    if (next >= capacity_ || next < 0) {
        next = 0;
    }
    const std::int32_t oldest = LoadAt(header_, kOldestAt);
    const std::int32_t count = LoadAt(header_, kCountAt);
    // next reaching oldest with entries held means the ring is full. Oldest then advances and
    // count stays put. Example: capacity 3, oldest 0, newest 2, count 3: next wraps to 0, so
    // oldest becomes 1 and newest 0. The header changes before the slot's bytes are written.
    if (next == oldest && count > 0) {
        StoreAt(header_, kOldestAt, oldest + 1 >= capacity_ ? 0 : oldest + 1);
    } else {
        // Clamped so that a header another process left inconsistent stays readable.
        StoreAt(header_, kCountAt, count < 0 ? 1 : (count >= capacity_ ? capacity_ : count + 1));
    }
    StoreAt(header_, kNewestAt, next);

    // What the slot keeps: at most slotSize - 1 characters, up to a NUL in the text.
    std::string_view kept = text.substr(0, static_cast<std::size_t>(slotSize_) - 1);
    // With nulFree the memchr scan is skipped; the caller's promise is taken as given.
    if (!nulFree) {
        if (const void* nul = std::memchr(kept.data(), '\0', kept.size())) {
            kept = kept.substr(
                0, static_cast<std::size_t>(static_cast<const char*>(nul) - kept.data()));
        }
    }
    return StoreSlot(next, kept);
}

std::string_view LogBuffer::StoreSlot(int slot, std::string_view text) {
    // The offset is computed in size_t so that slot * slotSize cannot overflow int. StoreEntry
    // cuts text to slotSize - 1, so at least one NUL byte follows it in the slot.
    std::byte* at = slots_ + static_cast<std::size_t>(slot) * static_cast<std::size_t>(slotSize_);
    std::memcpy(at, text.data(), text.size());
    // The rest of the slot is NULs, so a reader never sees a stale tail.
    std::memset(at + text.size(), 0, static_cast<std::size_t>(slotSize_) - text.size());
    return {reinterpret_cast<const char*>(at), text.size()};
}

void LogBuffer::ClearSlots() {
    if (slots_ != nullptr) {
        std::memset(slots_, 0,
                    static_cast<std::size_t>(capacity_) * static_cast<std::size_t>(slotSize_));
    }
}

// Takes the lock the same way as LockGuard. Its Append calls StoreEntry directly, so no entry
// tries to take the lock again while the batch holds it.
LogBuffer::AppendBatch::AppendBatch(LogBuffer& ring)
    : ring_(ring), held_(ring.lock_ != nullptr && ring.lock_->Acquire() ? ring.lock_ : nullptr) {}

LogBuffer::AppendBatch::~AppendBatch() {
    if (held_ != nullptr) {
        held_->Release();
    }
}

// Without a NUL the whole slotSize bytes are copied.
void LogBuffer::CopySlot(int slot, std::string& out) const {
    const auto* start = reinterpret_cast<const char*>(slots_) +
                        static_cast<std::size_t>(slot) * static_cast<std::size_t>(slotSize_);
    const auto size = static_cast<std::size_t>(slotSize_);
    const void* nul = std::memchr(start, '\0', size);
    out.assign(start, nul != nullptr
                          ? static_cast<std::size_t>(static_cast<const char*>(nul) - start)
                          : size);
}

void LogBuffer::First(std::string& out) {
    out.clear();
    if (header_ == nullptr || capacity_ <= 0) {
        return;
    }
    LockGuard guard(lock_);
    const std::int32_t oldest = Load(kOldestAt);
    // An out-of-range oldest in the header falls back to slot 0 rather than reading outside the
    // slots.
    cursor_ = oldest >= 0 && oldest < capacity_ ? oldest : 0;
    CopySlot(cursor_, out);
}

void LogBuffer::Next(std::string& out) {
    out.clear();
    if (header_ == nullptr || capacity_ <= 0) {
        return;
    }
    LockGuard guard(lock_);
    // Example: capacity 3 and cursor 2 give cursor 0. Nothing here stops at count; the caller
    // must.
    cursor_ = cursor_ + 1 >= capacity_ ? 0 : cursor_ + 1;
    CopySlot(cursor_, out);
}

std::string LogBuffer::First() {
    std::string text;
    First(text);
    return text;
}

std::string LogBuffer::Next() {
    std::string text;
    Next(text);
    return text;
}

namespace {

// Returns false so that a caller can write `return Failed(...)`. errno is set last, after building
// the text, so the caller sees this error.
bool Failed(int error, std::string* why) {
    if (why != nullptr) {
        *why = platform::SystemErrorText(error);
    }
    errno = error;
    return false;
}

}  // namespace

bool LogBuffer::SaveToFile(const std::filesystem::path& path, std::string* why) {
    // In a shared folder, never through a link or into another user's file.
    const int fd = platform::OpenForSaving(path, why);
    if (fd < 0) {
        return false;
    }
    // If fdopen fails, the FILE never took the descriptor, so it is closed by hand below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(fd, "wb"), &std::fclose);
    if (!file) {
        const int error = errno;
        ::close(fd);
        return Failed(error, why);
    }
    TextModeWriter writer(file.get());
    // Count is read once. Each First and Next takes the lock on its own, so a writer appending
    // between calls can shift which slots are read.
    const int count = Count();
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i == 0) {
            First(text);
        } else {
            Next(text);
        }
        writer.Write(text);
        writer.Write("\n");
    }
    // errno is captured before fclose can change it. release() keeps the unique_ptr from closing
    // the file a second time. If no errno was recorded, EIO is reported.
    bool written = writer.Finish();
    int error = written ? 0 : errno;
    if (std::fclose(file.release()) != 0 && written) {
        written = false;
        error = errno;
    }
    return written || Failed(error != 0 ? error : EIO, why);
}

}  // namespace scentra
