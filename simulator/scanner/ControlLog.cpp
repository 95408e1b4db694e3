#include "ControlLog.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

namespace simscanner {

ControlLog::ControlLog(std::filesystem::path file, std::string channelName)
    : path_(std::move(file)), channel_(std::move(channelName)) {
    // A channel this control made goes away with it, as a named block does with its last handle
    // where these logs come from; a viewer holding it open keeps its own mapping.
    channel_.SetRemoveOnClose(true);
}

ControlLog::~ControlLog() {
    Close();
}

bool ControlLog::Open() {
    Close();
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    file_ = std::fopen(path_.c_str(), "ab");
    channel_.Open();
    return file_ != nullptr || channel_.IsOpen();
}

void ControlLog::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    channel_.Close();
}

std::string ControlLog::Timestamp() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(now.tv_usec / 1000));
    return text;
}

bool ControlLog::Write(int source, std::string_view description) {
    std::string entry = Timestamp();
    entry += ' ';
    entry += std::to_string(source);
    entry += ' ';
    for (char c : description) {
        entry += (c == '\r' || c == '\n' || c == '\0') ? ' ' : c;
    }
    bool written = false;
    if (file_ != nullptr) {
        std::string line = entry + "\r\n";
        written = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
        // Readers follow the file while the scanner runs.
        std::fflush(file_);
    }
    if (channel_.Append(entry)) {
        written = true;
    }
    return written;
}

}  // namespace simscanner
