#pragma once

#include <cstddef>
#include <filesystem>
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

    bool Open(const std::filesystem::path& path);
    bool Rewind();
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
    std::vector<char> buffer_;  // readSize_ bytes of the file, then room for one more 64-byte block
    std::size_t readSize_ = 0;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    bool sawNul_ = false;
    std::string pending_;  // a chunk that spans two reads
};

}  // namespace scentra
