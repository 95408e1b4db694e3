#pragma once

#include <cstdio>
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
    bool FileOpen() const { return file_ != nullptr; }
    bool ChannelOpen() const { return channel_.IsOpen(); }

    // Line breaks in the description become blanks: an entry is one line.
    bool Write(int source, std::string_view description);

    static std::string Timestamp();

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    LiveLogWriter channel_;
};

}  // namespace simscanner
