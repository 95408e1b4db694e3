#pragma once

#include <string_view>

namespace scentra::texts {

// The viewer's own texts, used exactly as they stand.
inline constexpr std::string_view kProgramName = "Scentra";
inline constexpr std::string_view kInitialCaption = "Scentra - CVN Log Viewer";
inline constexpr std::string_view kTitleFormat = "Scentra - [%s]";
inline constexpr std::string_view kNoFileLoaded = "No file loaded";
inline constexpr std::string_view kVersion = "1.2.2";

inline constexpr std::string_view kPopulating = "Populating grid, please wait...";
inline constexpr std::string_view kFiltering = "Filtering entries, please wait...";
inline constexpr std::string_view kSearching = "Searching grid, please wait...";

inline constexpr std::string_view kNotFoundFormat = "Search text \"%s\" not found";
inline constexpr std::string_view kFindCaption = "Find";
inline constexpr std::string_view kAreYouSure = "     Are you sure?";
inline constexpr std::string_view kCloseLogCaption = "Close log";
inline constexpr std::string_view kSocketsFailed = "Windows sockets initialization failed.";

inline constexpr std::string_view kStatic = "Static";
inline constexpr std::string_view kDynamic = "Dynamic";
inline constexpr std::string_view kTrue = "true";
inline constexpr std::string_view kFalse = "false";

inline constexpr std::string_view kViewIqaLog = "View IQA Log";
inline constexpr std::string_view kViewZelvarLog = "View Zelvar Log";
inline constexpr std::string_view kTransportDriver = "Transport Driver";
inline constexpr std::string_view kIqaTest = "IQA Test";
inline constexpr std::string_view kFileFilterFormat =
    "%s Log Files (*.log)|*.log|All Files (*.*)|*.*||";

// Send-log dialog.
inline constexpr std::string_view kConnectFailed = "Not able to connect to the Mail Server";
inline constexpr std::string_view kConnectFailedCaption = "Connection Failure";
inline constexpr std::string_view kInvalidAddressCaption = "Invalid Address";
inline constexpr std::string_view kInvalidToFormat = "Send To email address is invalid: %s";
inline constexpr std::string_view kInvalidFromFormat = "Reply To email address is invalid: %s";
inline constexpr std::string_view kInvalidCcFormat = "Send Cc email address is invalid: %s";
inline constexpr std::string_view kEmailErrorCaption = "Email Error";
// "Send Log..." with live entries that could not be put into a file for the mail.
inline constexpr std::string_view kSendLogCaption = "Send Log";
inline constexpr std::string_view kSendLogNotWrittenFormat =
    "The log could not be written to a temporary file for the mail: %s";

// The defaults the preferences dialog shows while none are stored: reserved example names, so
// that nothing is ever mailed to a real stranger by default.
inline constexpr std::string_view kDefaultSupportAddress = "support@example.com";
inline constexpr std::string_view kDefaultSmtpHost = "smtp.example.com";
inline constexpr int kDefaultRefreshSeconds = 30;

}  // namespace scentra::texts
