#include "PreferencesFile.h"

#include <string>

#include "Logging/LogEntry.h"
#include "Logging/LogKind.h"
#include "platform/ProfileFile.h"
#include "platform/SharedFolder.h"
#include "platform/SystemError.h"

namespace scentra {

CPreferencesFile::~CPreferencesFile() = default;

std::string CPreferencesFile::ReadString(std::string_view section, std::string_view key,
                                         std::string_view defaultValue) const {
    std::string why;
    std::string value = platform::GetProfileString(path_, section, key, defaultValue, &why);
    if (platform::IsRefusal(why)) {
        // Read as absent, so the defaults hold; said once on standard error.
        platform::ReportOnce("Cannot read the preferences file " + path_.string(), why);
    }
    return value;
}

int CPreferencesFile::ReadInt(std::string_view section, std::string_view key,
                              int defaultValue) const {
    return LeadingDigitsToInt(ReadString(section, key, std::to_string(defaultValue)));
}

bool CPreferencesFile::WriteString(std::string_view section, std::string_view key,
                                   std::string_view value) {
    std::string why;
    const bool written = platform::WriteProfileString(path_, section, key, value, &why);
    const std::string caption = "Cannot save the preferences file " + path_.string();
    if (!written) {
        // The setting is then simply not remembered, as when the folder is missing. But a file
        // refused in the folder (a link, another user's file) is someone's doing: said once per
        // cause on standard error, and again when it comes back after a write went through.
        if (platform::IsRefusal(why)) {
            platform::ReportOnce(caption, why);
        }
        writeFailed_ = true;
    } else if (writeFailed_) {
        platform::ClearReports(caption);
        writeFailed_ = false;
    }
    return written;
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
