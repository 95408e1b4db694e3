#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace scentra {

// The two logs the scanning control keeps; the viewer shows one at a time.
enum class LogKind : int { Zelvar = 1, Iqa = 2 };

// Everything that depends on the log kind.
struct LogKindInfo {
    std::string_view defaultFileName;  // under <all-users data>/Corvellan/Logging
    std::string_view pathKey;          // key of the remembered path in kLastAccessedLogFileSection
    std::string_view channelName;      // live log channel
    std::array<std::string_view, 3> sourceNames;  // names of sources 1, 2 and 3
    std::string_view filterWord;                  // word in the file dialogs' filter
};

inline constexpr std::string_view kLastAccessedLogFileSection = "LastAccessedLogFile";

const LogKindInfo& KindInfo(LogKind kind);

// Source numbers 1 to 3 belong to a source; every other value (0 included) to none.
inline constexpr bool IsKnownSource(int source) {
    return source >= 1 && source <= 3;
}

// The control's folder of log files: <all-users data>/Corvellan/Logging.
std::filesystem::path LoggingFolder();

// The default log file of a kind: LoggingFolder() / defaultFileName.
std::filesystem::path DefaultLogFilePath(LogKind kind);

}  // namespace scentra
