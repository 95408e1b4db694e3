#include "platform/SystemError.h"

#include <syslog.h>

#include <cstdio>
#include <cstring>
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
        if (Sink()) {
            Sink()(captionLine, textLine);
            return;
        }
        std::string line = captionLine + ": " + textLine + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    if (toSyslog) {
        ::syslog(LOG_USER | LOG_ERR, "%s: %s", captionLine.c_str(), textLine.c_str());
    }
}

namespace {

std::mutex& OnceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<std::string>& ReportsMade() {
    static std::set<std::string> made;
    return made;
}

}  // namespace

bool ReportOnce(std::string_view caption, std::string_view text, bool toSyslog) {
    {
        std::lock_guard lock(OnceMutex());
        std::string key(caption);
        key += '\0';
        key += text;
        if (!ReportsMade().insert(std::move(key)).second) {
            return false;
        }
    }
    Report(caption, text, toSyslog);
    return true;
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
