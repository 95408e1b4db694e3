/*
 * Decides which control class the capture program hosts, from a small "Name = value" configuration
 * file. ReadControlChoice reads the whole file under a size cap, parses it line by line and
 * returns a ControlChoice that holds the default class id unless a Control line names another.
 * ResolveHostedControl reads the choice first and loads the plug-ins only when that choice is
 * valid. It then checks that the resulting class is registered with CZelvar. On any failure it
 * reports the problem and returns an empty string instead of falling back to the default.
 */
#include "control/ControlChoice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "control/CZelvar.h"
#include "control/ControlPlugins.h"
#include "platform/SystemError.h"

namespace zelvar {

namespace {

// Reading stops with a problem as soon as the text passes this many bytes, so a file of exactly
// 65536 bytes is still accepted.
constexpr std::size_t kMaxConfigSize = 64 * 1024;

// Strips spaces and tabs from both ends and a carriage return from the end, so the lines of a file
// with CRLF line ends parse like the others.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Each byte goes through unsigned char because std::tolower is undefined for negative
        // values other than EOF.
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) {
            return false;
        }
    }
    return true;
}

}  // namespace

ControlChoice ReadControlChoice(const std::filesystem::path& configFile) {
    ControlChoice choice;
    // Preset so that a missing file, a file without a Control line and a file with only empty
    // Control lines all yield the default class.
    choice.classId = kDefaultControlClassId;
    // O_NONBLOCK keeps the open from waiting on a FIFO put in the file's place; the S_ISREG check
    // below then rejects it.
    const int fd = ::open(configFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that does not exist counts as no choice; any other open error, such as
        // EACCES, leaves ok false.
        if (errno == ENOENT) {
            choice.ok = true;  // no file: no choice
            return choice;
        }
        choice.problem = "cannot be read: " + platform::SystemErrorText(errno);
        return choice;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        choice.problem = "is not a regular file";
        return choice;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            choice.problem = "cannot be read: " + platform::SystemErrorText(errno);
            ::close(fd);
            return choice;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each append, so the text never holds more than the cap plus one buffer.
        if (text.size() > kMaxConfigSize) {
            ::close(fd);
            choice.problem = "is larger than " + std::to_string(kMaxConfigSize) + " bytes";
            return choice;
        }
    }
    ::close(fd);

    std::string_view rest = text;
    int lineNumber = 0;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = Trim(rest.substr(0, end));
        // A last line without a newline is taken whole and ends the loop, so "Control = X" with no
        // trailing newline still sets the class.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Counted before the skip test, so the numbers in problems match the file's lines, blanks
        // and comments included.
        ++lineNumber;
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            choice.problem = "line " + std::to_string(lineNumber) + " is not \"Name = value\"";
            return choice;
        }
        // Split at the first '=', so a value may itself contain '='. The name is matched without
        // regard to case, so "control" is accepted too.
        const std::string_view name = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (!EqualsNoCase(name, "Control")) {
            choice.problem = "line " + std::to_string(lineNumber) + " names an unknown setting \"" +
                             std::string(name) + "\"";
            return choice;
        }
        // Tested before the empty-value case. "Control = X" followed later by "Control =" is an
        // error, while "Control =" followed by "Control = X" chooses X.
        if (choice.chosen) {
            choice.problem =
                "chooses a control more than once (line " + std::to_string(lineNumber) + ")";
            return choice;
        }
        if (value.empty()) {
            continue;  // "Control =" chooses nothing
        }
        choice.chosen = true;
        choice.classId = std::string(value);
    }
    choice.ok = true;
    return choice;
}

std::filesystem::path InstalledControlFolder() {
    return ZELVARFLEX_CONTROL_FOLDER;
}

std::filesystem::path InstalledControlConfig() {
    return ZELVARFLEX_CONTROL_CONFIG;
}

std::string ResolveHostedControl(const std::filesystem::path& folder,
                                 const std::filesystem::path& configFile) {
    const ControlChoice choice = ReadControlChoice(configFile);
    if (!choice.ok) {
        // An administrator's choice that cannot be read is not replaced by the simulated scanner:
        // a workstation meant to capture from its scanner would seem to work and capture nothing.
        platform::Report("Scanning control configuration " + configFile.string(), choice.problem);
        return {};
    }
    // Reached only with a valid choice, so a broken configuration loads no plug-ins. The returned
    // scan is not needed, because LoadControlPlugins reports its own problems.
    LoadControlPlugins(folder);
    if (!CZelvar::IsClassRegistered(choice.classId)) {
        platform::Report("Scanning control configuration " + configFile.string(),
                         (choice.chosen ? "the chosen control " : "the default control ") +
                             choice.classId + " is not installed in " + folder.string());
        return {};
    }
    // A non-empty result is the only sign of success; both failure paths above return an empty
    // string.
    return choice.classId;
}

}  // namespace zelvar
