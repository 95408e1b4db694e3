#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The system's text for an errno value ("No such file or directory"); "Unknown error N" for
// values the system does not know.
std::string SystemErrorText(int errorNumber);

// Reports a failure of a program or library without windows: one line "<caption>: <text>" on
// standard error, and the same to syslog when `toSyslog` is set. Nothing waits for a user.
// Caption and text are written as given, except that line breaks inside them become blanks so
// each report stays one line.
void Report(std::string_view caption, std::string_view text, bool toSyslog = false);

// Report, but only the first time this process reports this caption with this text since the
// caption was last cleared: a cause that persists (a full disk, a refused object met at every
// refresh) is said once. True when reported.
bool ReportOnce(std::string_view caption, std::string_view text, bool toSyslog = false);
// What `caption` names works again (a write to the file succeeded): a failure under it that comes
// back later is reported again, with whatever text.
void ClearReports(std::string_view caption);
// Forgets what ReportOnce has said (tests).
void ForgetReportsMade();

// Tests can take the reports instead of standard error; pass an empty function to restore.
using ReportSink = std::function<void(std::string_view caption, std::string_view text)>;
void SetReportSink(ReportSink sink);

}  // namespace platform
