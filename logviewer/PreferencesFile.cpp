#include "PreferencesFile.h"

#include <string>

#include "Logging/LogEntry.h"
#include "Logging/LogKind.h"
#include "platform/ProfileFile.h"

namespace scentra {

CPreferencesFile::~CPreferencesFile() = default;

std::string CPreferencesFile::ReadString(std::string_view section, std::string_view key,
                                         std::string_view defaultValue) const {
    return platform::GetProfileString(path_, section, key, defaultValue);
}

int CPreferencesFile::ReadInt(std::string_view section, std::string_view key,
                              int defaultValue) const {
    return LeadingDigitsToInt(ReadString(section, key, std::to_string(defaultValue)));
}

bool CPreferencesFile::WriteString(std::string_view section, std::string_view key,
                                   std::string_view value) {
    return platform::WriteProfileString(path_, section, key, value);
}

bool CPreferencesFile::WriteInt(std::string_view section, std::string_view key, int value) {
    return WriteString(section, key, std::to_string(value));
}

int LeadingDigitsToInt(std::string_view text) {
    return LeadingInt(text, true);
}

std::filesystem::path DefaultPreferencesPath() {
    return LoggingFolder() / "ScentraPreferences.ini";
}

}  // namespace scentra
