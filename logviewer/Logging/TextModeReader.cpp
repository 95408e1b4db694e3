#include "Logging/TextModeReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace scentra {

namespace {

// Buffered looks at the buffer 64 bytes at a time, so the buffer has room for a whole block past
// the bytes read.
constexpr std::size_t kBlock = 64;

#if defined(__SSE2__)
// A bit for every LF among the 64 bytes at `bytes`.
std::uint64_t LfBits(const char* bytes) {
    const __m128i lf = _mm_set1_epi8('\n');
    std::uint64_t bits = 0;
    for (std::size_t part = 0; part < kBlock; part += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + part));
        bits |= static_cast<std::uint64_t>(
                    static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))))
                << part;
    }
    return bits;
}
#endif

}  // namespace

TextModeReader::TextModeReader(std::size_t bufferSize)
    : buffer_((bufferSize < 2 ? 2 : bufferSize) + kBlock),
      readSize_(bufferSize < 2 ? 2 : bufferSize) {}

TextModeReader::~TextModeReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool TextModeReader::Open(const std::filesystem::path& path) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    pos_ = end_ = 0;
    offset_ = 0;
    eof_ = failed_ = sawNul_ = false;
    // Only a regular file is read. The log folder is the group's: anything else a member leaves at
    // a log's name (a FIFO, a device) could block the open, or every read, for good. The open
    // itself does not wait for a FIFO's writer; reads then wait as for any file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
    } else if (const int flags = ::fcntl(fd, F_GETFL);
               flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return false;
    }
    fd_ = fd;
    return true;
}

long long TextModeReader::FileSize() const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        return -1;
    }
    return static_cast<long long>(info.st_size);
}

bool TextModeReader::Rewind() {
    return SeekTo(0);
}

bool TextModeReader::SeekTo(std::uint64_t offset) {
    pos_ = end_ = 0;
    offset_ = offset;
    eof_ = failed_ = sawNul_ = false;
    pending_.clear();
    return fd_ >= 0 &&
           ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool TextModeReader::Identity(std::uint64_t& device, std::uint64_t& inode) const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        return false;
    }
    device = static_cast<std::uint64_t>(info.st_dev);
    inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

bool TextModeReader::ReadBack(std::uint64_t offset, std::size_t size, std::string& out) const {
    out.resize(size);
    std::size_t got = 0;
    while (fd_ >= 0 && got < size) {
        const ssize_t n =
            ::pread(fd_, out.data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return fd_ >= 0;
}

bool TextModeReader::Fill() {
    if (eof_ || failed_ || fd_ < 0) {
        return false;
    }
    ssize_t got;
    do {
        got =
            read_ ? read_(fd_, buffer_.data(), readSize_) : ::read(fd_, buffer_.data(), readSize_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        (got == 0 ? eof_ : failed_) = true;
        return false;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
    offset_ += static_cast<std::uint64_t>(got);
    sawNul_ = sawNul_ || std::memchr(buffer_.data(), '\0', end_) != nullptr;
    return true;
}

bool TextModeReader::Next(std::size_t maxChars, std::string_view& chunk) {
    if (maxChars == 0) {
        return false;
    }
    pending_.clear();
    for (;;) {
        if (pos_ == end_ && !Fill()) {
            chunk = pending_;
            return !pending_.empty();
        }
        char* p = buffer_.data() + pos_;
        const std::size_t avail = end_ - pos_;
        // A CR that ended the previous read and the LF that starts this one are one line end.
        if (!pending_.empty() && pending_.back() == '\r' && p[0] == '\n') {
            pending_.back() = '\n';
            ++pos_;
            chunk = pending_;
            return true;
        }
        const std::size_t need = maxChars - pending_.size();
        if (need == 0) {
            chunk = pending_;
            return true;
        }
        const std::size_t window = avail < need ? avail : need;
        std::string_view piece;
        if (auto* lf = static_cast<char*>(std::memchr(p, '\n', window))) {
            const auto length = static_cast<std::size_t>(lf - p) + 1;
            pos_ += length;
            if (length >= 2 && lf[-1] == '\r') {
                lf[-1] = '\n';
                piece = {p, length - 1};
            } else {
                piece = {p, length};
            }
        } else if (window == need) {
            // The chunk is full. A CR at its end followed by an LF still reads as one LF.
            if (p[window - 1] == '\r') {
                if (window == avail) {
                    pending_.append(p, window);
                    pos_ = end_;
                    continue;  // the LF, if any, is in the next read
                }
                if (p[window] == '\n') {
                    p[window - 1] = '\n';
                    pos_ += window + 1;
                    piece = {p, window};
                }
            }
            if (piece.empty()) {
                pos_ += window;
                piece = {p, window};
            }
        } else {
            pending_.append(p, window);  // the read ran out before the chunk ended
            pos_ = end_;
            continue;
        }
        if (pending_.empty()) {
            chunk = piece;
        } else {
            pending_.append(piece);
            chunk = pending_;
        }
        return true;
    }
}

std::size_t TextModeReader::Buffered(std::size_t maxChars, std::string_view* chunks,
                                     std::size_t room) {
    char* const bytes = buffer_.data();
    std::size_t taken = 0;
    // The chunk from pos_ to the LF at `lf`, as Next cuts it: CR LF reads as LF.
    const auto take = [&](std::size_t lf) {
        const std::size_t length = lf - pos_ + 1;
        if (length >= 2 && bytes[lf - 1] == '\r') {
            bytes[lf - 1] = '\n';
            chunks[taken++] = {bytes + pos_, length - 1};
        } else {
            chunks[taken++] = {bytes + pos_, length};
        }
        pos_ = lf + 1;
    };
    if (maxChars == 0 || pos_ >= end_) {
        return 0;
    }
#if defined(__SSE2__)
    std::size_t block = pos_ - pos_ % kBlock;
    std::uint64_t lfs = LfBits(bytes + block) & (~std::uint64_t{0} << (pos_ - block));
    while (taken < room) {
        while (lfs == 0) {
            block += kBlock;
            if (block >= end_) {
                return taken;
            }
            lfs = LfBits(bytes + block);
        }
        const std::size_t lf = block + static_cast<std::size_t>(std::countr_zero(lfs));
        lfs &= lfs - 1;
        // Bytes past end_ are no text; a chunk longer than maxChars is cut by Next.
        if (lf >= end_ || lf - pos_ >= maxChars) {
            return taken;
        }
        take(lf);
    }
#else
    while (taken < room && pos_ < end_) {
        const std::size_t window = end_ - pos_ < maxChars ? end_ - pos_ : maxChars;
        const void* lf = std::memchr(bytes + pos_, '\n', window);
        if (lf == nullptr) {
            break;
        }
        take(static_cast<std::size_t>(static_cast<const char*>(lf) - bytes));
    }
#endif
    return taken;
}

}  // namespace scentra
