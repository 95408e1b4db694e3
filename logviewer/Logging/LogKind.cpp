/*
 * Maps each log kind to its fixed file name, settings key, channel and source names, and builds
 * the logging folder's path and each kind's default log file in it.
 */
#include "Logging/LogKind.h"

#include "platform/AppData.h"

namespace scentra {

namespace {

constexpr LogKindInfo kZelvar{
    "Zelvar.log", "FileName", "ZelvarLog", {"Application", "Zelvar", "Driver"}, "Zelvar"};
constexpr LogKindInfo kIqa{
    "IQA.log", "IQAFileName", "IQALog", {"Application", "IQA", "IQA Test"}, "IQA"};

}  // namespace

const LogKindInfo& KindInfo(LogKind kind) {
    // Any value other than Iqa, including one outside the enum, gets the Zelvar entry.
    return kind == LogKind::Iqa ? kIqa : kZelvar;
}

std::filesystem::path LoggingFolder() {
    return platform::AllUsersAppDataFolder() / "Corvellan" / "Logging";
}

std::filesystem::path DefaultLogFilePath(LogKind kind) {
    return LoggingFolder() / KindInfo(kind).defaultFileName;
}

}  // namespace scentra
