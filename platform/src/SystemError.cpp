/*
 * Turns error numbers into text and writes reports, each as one line of caption and text, either
 * to a sink set by SetReportSink or else to standard error and optionally syslog. ReportOnce
 * keeps, per caption, the set of texts already said, and drops repeats until ClearReports or
 * ForgetReportsMade empties that record. The sink and the record each have their own mutex, held
 * as function-local statics so they exist on first use.
 */
#include "platform/SystemError.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace platform {

namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

ReportSink& Sink() {
    static ReportSink sink;
    return sink;
}

// Newlines become spaces, so one report never spans several lines in stderr or syslog.
std::string OneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

}  // namespace

std::string SystemErrorText(int errorNumber) {
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not live in our buffer.
    const char* text = ::strerror_r(errorNumber, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : "Unknown error " + std::to_string(errorNumber);
}

void Report(std::string_view caption, std::string_view text, bool toSyslog) {
    const std::string captionLine = OneLine(caption);
    const std::string textLine = OneLine(text);
    {
        std::lock_guard lock(SinkMutex());
        // A set sink takes the report instead of stderr and returns at once, so toSyslog has no
        // effect then.
        if (Sink()) {
            Sink()(captionLine, textLine);
            return;
        }
        std::string line = captionLine + ": " + textLine + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    // syslog is called only after the sink mutex is released.
    if (toSyslog) {
        ::syslog(LOG_USER | LOG_ERR, "%s: %s", captionLine.c_str(), textLine.c_str());
    }
}

namespace {

std::mutex& OnceMutex() {
    static std::mutex mutex;
    return mutex;
}

// The texts said under each caption since it was last cleared.
std::map<std::string, std::set<std::string>, std::less<>>& ReportsMade() {
    static std::map<std::string, std::set<std::string>, std::less<>> made;
    return made;
}

}  // namespace

bool ReportOnce(std::string_view caption, std::string_view text, bool toSyslog) {
    {
        std::lock_guard lock(OnceMutex());
        auto said = ReportsMade().find(caption);
        if (said == ReportsMade().end()) {
            said = ReportsMade().emplace(std::string(caption), std::set<std::string>{}).first;
        }
        // The insert tells whether the text is new under this caption; a repeat returns false
        // without reporting. Report runs only after OnceMutex is released.
        if (!said->second.emplace(text).second) {
            return false;
        }
    }
    Report(caption, text, toSyslog);
    return true;
}

void ClearReports(std::string_view caption) {
    std::lock_guard lock(OnceMutex());
    if (const auto said = ReportsMade().find(caption); said != ReportsMade().end()) {
        ReportsMade().erase(said);
    }
}

void ForgetReportsMade() {
    std::lock_guard lock(OnceMutex());
    ReportsMade().clear();
}

void SetReportSink(ReportSink sink) {
    std::lock_guard lock(SinkMutex());
    Sink() = std::move(sink);
}

}  // namespace platform
