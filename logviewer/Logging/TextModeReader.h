#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace scentra {

// Reads a file the way a text-mode stream does on the control's platform: a CR right before an
// LF is dropped (CR LF reads as LF); every other byte, a lone CR or a NUL included, comes through.
// The text is handed out in chunks that end after an LF, after `maxChars` characters, or at the
// end of the file.
class TextModeReader {
public:
    explicit TextModeReader(std::size_t bufferSize = 1 << 18);
    ~TextModeReader();
    TextModeReader(const TextModeReader&) = delete;
    TextModeReader& operator=(const TextModeReader&) = delete;

    // How the file's bytes are read: ::read unless a test puts a failing read in its place.
    using ReadFunction = std::function<ssize_t(int fd, void* buffer, std::size_t size)>;
    void SetReadFunction(ReadFunction read) { read_ = std::move(read); }

    // Opens a regular file; anything else (a FIFO, a device, a folder) fails, with EINVAL, and
    // without waiting.
    bool Open(const std::filesystem::path& path);
    bool Rewind();
    // Reading goes on from `offset` bytes into the file, as if it had been opened there.
    bool SeekTo(std::uint64_t offset);
    // The file's size now, or -1 when it cannot be told.
    long long FileSize() const;
    // The open file's device and inode; false when they cannot be told.
    bool Identity(std::uint64_t& device, std::uint64_t& inode) const;
    // The offset in the file of the next byte to read from it (the bytes read so far, from the
    // start or from SeekTo's offset).
    std::uint64_t FileOffset() const { return offset_; }
    // Up to `size` bytes of the file from `offset`, read without moving the reading; fewer at its
    // end. False on a read error.
    bool ReadBack(std::uint64_t offset, std::size_t size, std::string& out) const;
    // After the end of the file was reached: reading goes on from there, with what the file
    // gained since.
    void ResumeAfterEnd() { eof_ = false; }
    // The next chunk, valid until the next call; false at the end of the file or on a read error.
    bool Next(std::size_t maxChars, std::string_view& chunk);
    // The next chunks that lie wholly in what is already read, up to `room` of them: the same
    // chunks, with the same text, as that many calls of Next would give, found without a search
    // call per line. Returns how many were put in `chunks`; 0 when the next chunk is left to
    // Next (it runs on past what is read, or is cut at `maxChars`). Valid until the next call.
    std::size_t Buffered(std::size_t maxChars, std::string_view* chunks, std::size_t room);
    bool Failed() const { return failed_; }
    // Whether any byte read since Open or Rewind was a NUL (else no chunk so far holds one).
    bool SawNul() const { return sawNul_; }

private:
    bool Fill();  // more bytes at pos_; false at the end of the file or on an error

    int fd_ = -1;
    ReadFunction read_;
    std::vector<char> buffer_;  // readSize_ bytes of the file, then room for one more 64-byte block
    std::size_t readSize_ = 0;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    bool sawNul_ = false;
    std::uint64_t offset_ = 0;
    std::string pending_;  // a chunk that spans two reads
};

}  // namespace scentra
