#include "ControlLog.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/SharedFolder.h"
#include "platform/SystemError.h"

namespace simscanner {

ControlLog::ControlLog(std::filesystem::path file, std::string channelName)
    : path_(std::move(file)), channel_(std::move(channelName)) {}

ControlLog::~ControlLog() {
    Close();
}

bool ControlLog::Open() {
    Close();
    // The folder is made only when it is missing: one that cannot be reached is reported as such.
    std::string why;
    fd_ = platform::OpenForAppend(path_, &why);
    bool folderMissing = fd_ < 0 && errno == ENOENT;
    const std::filesystem::path folder = path_.parent_path();
    const std::string folderCaption = "Cannot create the log folder " + folder.string();
    const std::string fileCaption = "Cannot open the log file " + path_.string();
    if (folderMissing) {
        if (platform::CreateFolders(folder)) {
            folderMissing = false;
            fd_ = platform::OpenForAppend(path_, &why);
        } else {
            platform::ReportOnce(folderCaption, platform::SystemErrorText(errno));
        }
    }
    if (fd_ < 0 && !folderMissing) {
        // A refused file (a link, another user's file) is named with whose it is and why.
        platform::ReportOnce(fileCaption, why);
    }
    if (fd_ >= 0) {
        platform::ClearReports(folderCaption);
        platform::ClearReports(fileCaption);
    }
    channel_.Open();
    for (const LiveLogWriter::Problem& problem : channel_.Problems()) {
        platform::ReportOnce("Cannot open the live log channel " + problem.object, problem.reason);
    }
    return fd_ >= 0 || channel_.IsOpen();
}

void ControlLog::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    channel_.Close();
}

std::string ControlLog::WriteCaption() const {
    return "Cannot write the log file " + path_.string();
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
    if (fd_ >= 0) {
        // One write per entry: appends of other processes sharing the file do not cut into it,
        // and readers following the file see whole lines.
        const std::string line = entry + "\r\n";
        std::string_view rest = line;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                platform::ReportOnce(WriteCaption(),
                                     platform::SystemErrorText(n < 0 ? errno : EIO));
                writeFailed_ = true;
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        written = rest.empty();
        if (written && writeFailed_) {
            // Over: the next failure, say a disk full again, is said again.
            platform::ClearReports(WriteCaption());
            writeFailed_ = false;
        }
    }
    if (channel_.Append(entry)) {
        written = true;
    }
    return written;
}

}  // namespace simscanner
