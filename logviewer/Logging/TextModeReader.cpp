#include "Logging/TextModeReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace scentra {

TextModeReader::TextModeReader(std::size_t bufferSize) : buffer_(bufferSize < 2 ? 2 : bufferSize) {}

TextModeReader::~TextModeReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool TextModeReader::Open(const std::filesystem::path& path) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    pos_ = end_ = 0;
    eof_ = failed_ = sawNul_ = false;
    return fd_ >= 0;
}

bool TextModeReader::Rewind() {
    pos_ = end_ = 0;
    eof_ = failed_ = sawNul_ = false;
    return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
}

bool TextModeReader::Fill() {
    if (eof_ || failed_ || fd_ < 0) {
        return false;
    }
    ssize_t got;
    do {
        got = ::read(fd_, buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        (got == 0 ? eof_ : failed_) = true;
        return false;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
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

}  // namespace scentra
