#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "LiveLogWriter.h"

namespace simscanner {

// Sources of a log entry.
inline constexpr int kSourceApplication = 1;
inline constexpr int kSourceControl = 2;  // the image quality module in the IQA log
inline constexpr int kSourceDriver = 3;   // an image quality test in the IQA log

// One of the control's logs: a text file with one entry per CR LF line, and the live channel of
// the same name. An entry is "<time> <source> <description>", the time as HH:MM:SS.mmm.
//
// Nothing is lost silently: a log folder or file that cannot be made, opened or written, and a
// live channel that cannot be had, is reported (platform::ReportOnce: once per cause, with the
// system's reason), and the log goes on with whatever still works. A write failure is said again
// when it comes back after a write went through. The file is made in a shared folder so that
// every member of the folder's group can append to it; a file at its name that is not a log of
// the group's (a link, another user's file) is refused and left alone (platform/SharedFolder.h).
class ControlLog {
public:
    ControlLog(std::filesystem::path file, std::string channelName);
    ~ControlLog();
    ControlLog(const ControlLog&) = delete;
    ControlLog& operator=(const ControlLog&) = delete;

    // Opens the file for appending (its folder created as needed) and the live channel. Either
    // may fail on its own; the other still works. True when at least one is open.
    bool Open();
    void Close();
    bool FileOpen() const { return fd_ >= 0; }
    bool ChannelOpen() const { return channel_.IsOpen(); }

    // Line breaks in the description become blanks: an entry is one line.
    bool Write(int source, std::string_view description);

    static std::string Timestamp();

private:
    std::string WriteCaption() const;

    std::filesystem::path path_;
    int fd_ = -1;
    // Whether a write may have failed since the last one that went through (at first too: another
    // log of this file in this process may have reported one).
    bool writeFailed_ = true;
    LiveLogWriter channel_;
};

}  // namespace simscanner
