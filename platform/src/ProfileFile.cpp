#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "FolderFiles.h"
#include "UnnamedFile.h"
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
    // A CR that ends the file is a line end cut short: a write adds the LF, and the line must
    // read the same before and after.
    if (!parsed.endsWithNewline && !parsed.lines.back().empty() &&
        parsed.lines.back().back() == '\r') {
        parsed.lines.back().pop_back();
    }
    return parsed;
}

// The section name of a "[name]" line, or nullopt for any other line. A '[' without its ']'
// makes no section (and no key either): the writer never writes such a line, so taking it for a
// section would let it capture a section the writer adds further down.
std::optional<std::string_view> SectionOf(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    line.remove_prefix(1);
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(line.substr(0, close));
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

// The whole file, opened and checked in its folder (SharedFolder.h): anything else put in the
// file's place (a link, a FIFO, a device, another user's file) is not read. nullopt with the
// errno in *error (ENOENT: no such file) and the reason in *why.
std::optional<std::string> ReadWhole(const detail::Folder& folder, const std::string& name,
                                     int* error, std::string* why, mode_t* mode = nullptr) {
    const int fd = detail::OpenChecked(folder, name, O_RDONLY, why);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    std::optional<std::string> content;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *error = errno;
        detail::Fail(errno, why);
    } else {
        if (mode != nullptr) {
            *mode = info.st_mode;
        }
        content.emplace();
        char buffer[1 << 14];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                content->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                *error = errno;
                detail::Fail(errno, why);
                content.reset();
                break;
            }
        }
    }
    ::close(fd);
    return content;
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

// Takes an exclusive lock on the folder for the time of one read-modify-write of a file in it
// (it goes with the folder's descriptor). The wait for it is bounded (kFolderLockWait): a process
// that keeps the lock must not freeze a caller on a window's thread, so a write that cannot get
// it fails instead.
constexpr std::chrono::milliseconds kFolderLockWait{1000};

bool LockFolder(int folderFd) {
    const auto deadline = std::chrono::steady_clock::now() + kFolderLockWait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(folderFd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Writes the new content beside the file under a temporary name of our own and renames it over
// the file's name: readers see the old file or the new one, never half of one.
bool ReplaceFile(const detail::Folder& folder, const std::string& name, const std::string& content,
                 std::optional<mode_t> mode, std::string* why) {
    detail::UnnamedFile temp = detail::MakeTemporaryFile(folder.Fd(), name, mode ? 0600 : 0666);
    if (temp.fd < 0) {
        detail::Fail(errno, why);
        return false;
    }
    bool ok = (!mode || ::fchmod(temp.fd, *mode) == 0) && WriteAll(temp.fd, content) &&
              ::fsync(temp.fd) == 0;
    int error = ok ? 0 : errno;
    const int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::renameat(folder.Fd(), temp.temporary.c_str(), folder.Fd(), name.c_str()) == 0) {
        ::fsync(folder.Fd());
        return true;
    }
    error = ok ? errno : error;
    ::unlinkat(folder.Fd(), temp.temporary.c_str(), 0);
    detail::Fail(error, why);  // the caller reports why
    return false;
}

}  // namespace

std::string GetProfileString(const std::filesystem::path& file, std::string_view section,
                             std::string_view key, std::string_view defaultValue,
                             std::string* why) {
    std::string result(defaultValue.substr(0, kProfileValueMax));
    if (why != nullptr) {
        why->clear();
    }
    detail::Folder folder;
    if (!folder.OpenFolderOf(file)) {
        if (errno != ENOENT) {
            detail::Fail(errno, why);
        }
        return result;
    }
    int error = 0;
    std::string problem;
    const auto content = ReadWhole(folder, file.filename().string(), &error, &problem);
    if (!content) {
        if (error != ENOENT && why != nullptr) {
            *why = std::move(problem);
        }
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

std::vector<std::pair<std::string, std::string>> GetProfileSection(
    const std::filesystem::path& file, std::string_view section, std::string* why) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (why != nullptr) {
        why->clear();
    }
    detail::Folder folder;
    if (!folder.OpenFolderOf(file)) {
        if (errno != ENOENT) {
            detail::Fail(errno, why);
        }
        return entries;
    }
    int error = 0;
    std::string problem;
    const auto content = ReadWhole(folder, file.filename().string(), &error, &problem);
    if (!content) {
        if (error != ENOENT && why != nullptr) {
            *why = std::move(problem);
        }
        return entries;
    }
    const ParsedFile parsed = Parse(*content);
    const Location where = Find(parsed, section, "");
    if (!where.sectionLine) {
        return entries;
    }
    for (std::size_t i = *where.sectionLine + 1; i < parsed.lines.size(); ++i) {
        if (SectionOf(parsed.lines[i])) {
            break;
        }
        const auto entry = KeyOf(parsed.lines[i]);
        if (!entry || entry->key.empty()) {
            continue;
        }
        const bool seen = std::any_of(entries.begin(), entries.end(), [&](const auto& known) {
            return SameName(known.first, entry->key);
        });
        if (!seen) {
            entries.emplace_back(std::string(entry->key),
                                 std::string(Unquote(entry->value).substr(0, kProfileValueMax)));
        }
    }
    return entries;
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
                        std::string_view key, std::string_view value, std::string* why) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        section.find(']') != section.npos || key.find('=') != key.npos || Trim(key).empty() ||
        Trim(key).front() == ';' || Trim(key).front() == '[') {
        detail::Fail(EINVAL, why);
        return false;
    }
    // The file's own name in its own folder: a link at the name is refused, never resolved (its
    // target may be any file of the user's).
    detail::Folder folder;
    if (!folder.OpenFolderOf(file) || !LockFolder(folder.Fd())) {
        detail::Fail(errno, why);
        return false;
    }
    const std::string name = file.filename().string();

    int error = 0;
    ParsedFile parsed;
    std::optional<mode_t> mode;  // none: a new file's (0666 less the umask)
    mode_t existingMode = 0;
    if (const auto content = ReadWhole(folder, name, &error, why, &existingMode)) {
        parsed = Parse(*content);
        // The permissions of the file it replaces, without set-id bits: the new file is ours,
        // and the old one's owner could have made it set-user-id.
        mode = existingMode & 0777;
    } else if (error != ENOENT) {
        errno = error;
        return false;
    } else if (folder.Shared()) {
        mode = folder.NewFileMode();  // every member of the folder's group reads and replaces it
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
    return ReplaceFile(folder, name, content, mode, why);
}

}  // namespace platform
