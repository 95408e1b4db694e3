#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/SharedFolder.h"

namespace platform {

namespace {

struct ParsedFile {
    std::vector<std::string> lines;  // without their line ends
    bool crlf = false;               // the file's own line-end style
    bool endsWithNewline = true;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

ParsedFile Parse(const std::string& content) {
    ParsedFile parsed;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            parsed.lines.push_back(content.substr(start));
            parsed.endsWithNewline = false;
            break;
        }
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            parsed.crlf = true;
        }
        parsed.lines.push_back(std::move(line));
        start = end + 1;
    }
    return parsed;
}

// The section name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> SectionOf(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    line.remove_prefix(1);
    const std::size_t close = line.find(']');
    return Trim(close == std::string_view::npos ? line : line.substr(0, close));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> KeyOf(std::string_view line) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') {
        return std::nullopt;
    }
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    return KeyLine{Trim(trimmed.substr(0, equals)), Trim(trimmed.substr(equals + 1))};
}

struct Location {
    std::optional<std::size_t> sectionLine;  // index of the section's header line
    std::optional<std::size_t> keyLine;      // index of the key's line within that section
    std::size_t lastEntryLine = 0;           // last non-blank line of the section
};

Location Find(const ParsedFile& file, std::string_view section, std::string_view key) {
    // Names in the file are read trimmed, so the names asked for are too.
    section = Trim(section);
    key = Trim(key);
    Location where;
    bool inSection = false;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        if (const auto name = SectionOf(file.lines[i])) {
            if (inSection) {
                break;  // the section we want has ended
            }
            if (SameName(*name, section)) {
                inSection = true;
                where.sectionLine = i;
                where.lastEntryLine = i;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (!Trim(file.lines[i]).empty()) {
            where.lastEntryLine = i;
        }
        if (!where.keyLine) {
            if (const auto entry = KeyOf(file.lines[i]); entry && SameName(entry->key, key)) {
                where.keyLine = i;
            }
        }
    }
    return where;
}

std::optional<std::string> ReadWhole(const std::filesystem::path& file, int* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = errno;
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        *error = EIO;
        return std::nullopt;
    }
    return std::move(content).str();
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value.remove_prefix(1);
        value.remove_suffix(1);
    }
    return value;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Holds an exclusive lock on a folder for the time of one read-modify-write of a file in it.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder)
        : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            ::close(fd_);  // releases the lock
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

private:
    int fd_;
};

bool ReplaceFile(const std::filesystem::path& target, const std::string& content, mode_t mode,
                 int folderFd) {
    std::string temp = target.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) {
        ::fsync(folderFd);
        return true;
    }
    error = ok ? errno : error;
    ::unlink(temp.c_str());
    errno = error;  // the caller reports why
    return false;
}

}  // namespace

std::string GetProfileString(const std::filesystem::path& file, std::string_view section,
                             std::string_view key, std::string_view defaultValue) {
    std::string result(defaultValue.substr(0, kProfileValueMax));
    int error = 0;
    const auto content = ReadWhole(file, &error);
    if (!content) {
        return result;
    }
    const ParsedFile parsed = Parse(*content);
    const Location where = Find(parsed, section, key);
    if (!where.keyLine) {
        return result;
    }
    const std::string_view value = Unquote(KeyOf(parsed.lines[*where.keyLine])->value);
    if (value.empty()) {
        return result;
    }
    return std::string(value.substr(0, kProfileValueMax));
}

int GetProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  int defaultValue) {
    const std::string text = GetProfileString(file, section, key, "");
    if (text.empty()) {
        return defaultValue;
    }
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        if (value > 0x7FFFFFFFLL) {
            value = 0x7FFFFFFFLL;  // saturate rather than overflow
        }
    }
    return static_cast<int>(negative ? -value : value);
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        section.find(']') != section.npos || key.find('=') != key.npos || Trim(key).empty() ||
        Trim(key).front() == ';' || Trim(key).front() == '[') {
        errno = EINVAL;
        return false;
    }
    std::error_code ec;
    std::filesystem::path target = file;
    if (std::filesystem::is_symlink(target, ec)) {
        target = std::filesystem::canonical(target, ec);
        if (ec) {
            return false;
        }
    }
    FolderLock lock(target.parent_path());
    if (!lock.Held()) {
        return false;
    }

    int error = 0;
    ParsedFile parsed;
    mode_t mode = 0666;
    if (const auto content = ReadWhole(target, &error)) {
        parsed = Parse(*content);
        struct stat info {};
        if (::stat(target.c_str(), &info) == 0) {
            mode = info.st_mode & 07777;
        }
    } else if (error != ENOENT) {
        errno = error;
        return false;
    } else if (const auto shared = SharedFileMode(target.parent_path())) {
        mode = *shared;  // every member of the folder's group reads and replaces it
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    const std::string entry = std::string(Trim(key)) + "=" + std::string(value);
    const Location where = Find(parsed, section, key);
    if (where.keyLine) {
        parsed.lines[*where.keyLine] = entry;
    } else if (where.sectionLine) {
        parsed.lines.insert(parsed.lines.begin() + static_cast<long>(where.lastEntryLine) + 1,
                            entry);
    } else {
        parsed.lines.push_back("[" + std::string(Trim(section)) + "]");
        parsed.lines.push_back(entry);
    }

    const char* lineEnd = parsed.crlf ? "\r\n" : "\n";
    std::string content;
    for (const std::string& line : parsed.lines) {
        content += line;
        content += lineEnd;
    }
    return ReplaceFile(target, content, mode, lock.Fd());
}

}  // namespace platform
