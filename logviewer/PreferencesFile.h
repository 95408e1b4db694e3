#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace scentra {

// Where a preference lives in the preferences file.
struct PreferenceKey {
    std::string_view section;
    std::string_view key;
};

// The entries of the viewer's preferences file. Names match without regard to case, so the
// send-log dialog's "DefaultCCEmail"/"CCEmail" is the same entry as kCcEmail.
namespace prefs {
inline constexpr PreferenceKey kHaveBeenSet{"RequiredUserPreferences", "HaveBeenSet"};
inline constexpr PreferenceKey kCompanyName{"DefaultCompanyName", "CompanyName"};
inline constexpr PreferenceKey kToEmail{"DefaultToEmail", "ToEmail"};
inline constexpr PreferenceKey kReplyToEmail{"DefaultReplyToEmail", "ReplyToEmail"};
inline constexpr PreferenceKey kSmtpServer{"DefaultSMTPServer", "SMTPServer"};
inline constexpr PreferenceKey kCcEmail{"DefaultCcEmail", "CcEmail"};
inline constexpr PreferenceKey kRefreshInterval{"RefreshInterval", "Interval"};
inline constexpr PreferenceKey kAccessType{"LogFile", "AccessType"};
inline constexpr PreferenceKey kSendAsAttachment{"LogFile", "SendAsAttachment"};
inline constexpr PreferenceKey kAutoRefresh{"AutoRefresh", "Enabled"};
inline constexpr PreferenceKey kZelvarFileName{"LastAccessedLogFile", "FileName"};
inline constexpr PreferenceKey kIqaFileName{"LastAccessedLogFile", "IQAFileName"};
}  // namespace prefs

// The viewer's accessor of its preferences file (INI format). Every call opens the file for that
// one read or write; nothing is cached. A write that fails is not said (the setting is simply not
// remembered), but the file lives in a shared folder: one that is refused there (a link, another
// user's file: platform/SharedFolder.h) reads as absent, is never written, and is said on
// standard error once per cause.
class CPreferencesFile {
public:
    CPreferencesFile() = default;
    explicit CPreferencesFile(std::filesystem::path path) : path_(std::move(path)) {}
    virtual ~CPreferencesFile();

    void SetPath(const std::filesystem::path& path) {
        path_ = path;
        writeFailed_ = true;
    }
    const std::filesystem::path& Path() const { return path_; }

    // The stored value (at most 255 characters), or `defaultValue` when absent or empty.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // ReadString with the default as decimal text, then LeadingDigitsToInt.
    int ReadInt(std::string_view section, std::string_view key, int defaultValue) const;
    // Stores the value, creating the file, section or key as needed (not the folder). False when
    // it could not be written; callers may ignore that.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInt(std::string_view section, std::string_view key, int value);

    std::string ReadString(const PreferenceKey& entry, std::string_view defaultValue) const {
        return ReadString(entry.section, entry.key, defaultValue);
    }
    int ReadInt(const PreferenceKey& entry, int defaultValue) const {
        return ReadInt(entry.section, entry.key, defaultValue);
    }
    bool WriteString(const PreferenceKey& entry, std::string_view value) {
        return WriteString(entry.section, entry.key, value);
    }
    bool WriteInt(const PreferenceKey& entry, int value) {
        return WriteInt(entry.section, entry.key, value);
    }

private:
    std::filesystem::path path_;
    // Whether a write may have failed since the last that went through (at first too).
    bool writeFailed_ = true;
};

// The integer rule of the preferences: leading blanks skipped, an optional sign, the decimal
// digits that follow; 0 when there are none (the interval field of the dialog uses it too).
int LeadingDigitsToInt(std::string_view text);

// <all-users data>/Corvellan/Logging/ScentraPreferences.ini
std::filesystem::path DefaultPreferencesPath();

}  // namespace scentra
