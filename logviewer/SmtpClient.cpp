/*
 * Implements CSmtpClient. ConnectToServer resolves the server through LookUp, which runs a
 * possibly slow name lookup on a detached thread with a time limit. It then tries each address
 * with ConnectWithin and reads the greeting. SendMail refuses header values that hold line breaks,
 * then sends HELO, MAIL FROM, RCPT TO and DATA, waiting for each reply. Message lines are
 * dot-stuffed and collected in outBuffer_, which Flush writes in large sends; any later waiting
 * command flushes first, so bytes stay in order on the wire. A failed flush sets
 * messageSendFailed_, and every later send in that attempt then fails.
 */
#include "SmtpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "Logging/TextModeReader.h"

namespace scentra {

namespace {

using Clock = std::chrono::steady_clock;

// Message lines go out in writes of about this size.
constexpr std::size_t kOutBufferSize = 1 << 16;

// Stored in reply_ so that GetLastReply explains a refusal that happened before anything was sent.
constexpr std::string_view kLineBreakRefused =
    "The message was not sent: an address, the subject or the attachment's name holds a line "
    "break.";

// Both CR and LF are checked, because either one inside a command or header value would start a
// new SMTP line.
bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out or error.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
    // The time left is computed again on every pass, so an EINTR retry or a capped poll never
    // stretches the overall deadline.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        // The cap keeps the int cast from overflowing. For example, 2,500,000 ms left means polls
        // of 1,000,000, 1,000,000 and then 500,000 ms.
        const int ready = ::poll(&entry, 1, left > 1000000 ? 1000000 : static_cast<int>(left));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Reads the file status flags, then writes them back with only O_NONBLOCK changed.
bool SetBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Connects with a time limit; returns the connected blocking socket or -1.
int ConnectWithin(std::uint32_t ip, std::uint16_t port, std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = ip;
    bool connected = false;
    // A non-blocking connect lets WaitReady bound the wait by `timeout`, instead of the system's
    // own connect limit.
    if (SetBlocking(fd, false)) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS && WaitReady(fd, POLLOUT, Clock::now() + timeout)) {
            int error = 0;
            socklen_t length = sizeof(error);
            // POLLOUT also fires when the connect fails, so SO_ERROR decides which happened.
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    // Sends block, but never longer than the time limit (a server that stops reading).
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    // Splits the limit into seconds and microseconds. For example, 60000 ms gives {60, 0} and 1500
    // ms gives {1, 500000}.
    timeval limit{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    // Every failure closes fd here, so the caller only ever owns a socket that was returned.
    if (!connected || !SetBlocking(fd, true) ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

CSmtpClient::CSmtpClient() {
    outBuffer_.reserve(kOutBufferSize);
}

CSmtpClient::~CSmtpClient() {
    Close();
}

void CSmtpClient::Close() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

void CSmtpClient::SetAttachment(std::string path) {
    attachmentPath_ = std::move(path);
    // "/tmp/app.log" gives "app.log". An empty path gives an empty name, which SendMail reads as
    // no attachment.
    attachmentName_ = std::filesystem::path(attachmentPath_).filename().string();
}

std::string CSmtpClient::GetLastReply() const {
    // reply_ holds the raw bytes received, which may include a NUL.
    return reply_.substr(0, reply_.find('\0'));
}

// Keeps only AF_INET results, in network byte order as found in sin_addr. When getaddrinfo fails,
// nothing is allocated, so there is nothing to free.
std::vector<std::uint32_t> CSmtpClient::SystemHostLookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::uint32_t> addresses;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return addresses;
    }
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

bool CSmtpClient::LookUp(const std::string& server, std::vector<std::uint32_t>& addresses) const {
    in_addr dotted{};
    // A dotted address is parsed directly, with no thread and no lookup.
    if (::inet_pton(AF_INET, server.c_str(), &dotted) == 1) {
        addresses = {dotted.s_addr};
        return true;
    }
    if (!lookup_) {
        return false;
    }
    // The lookup cannot be interrupted: one that outlasts the wait finishes on its own thread
    // and its answer is dropped. It keeps what it uses alive itself.
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::vector<std::uint32_t> addresses;
    };
    auto answer = std::make_shared<Answer>();
    try {
        // The shared Answer, the lookup function and the server name are all copied into the
        // thread. A thread still running after LookUp returns therefore touches nothing owned by
        // the client.
        std::thread([answer, lookup = lookup_, server] {
            std::vector<std::uint32_t> found = lookup(server);
            const std::lock_guard<std::mutex> hold(answer->mutex);
            answer->addresses = std::move(found);
            answer->done = true;
            answer->ready.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;  // no thread to spare: the lookup counts as failed
    }
    std::unique_lock<std::mutex> hold(answer->mutex);
    // The predicate covers spurious wake-ups and an answer that arrives before the wait starts.
    if (!answer->ready.wait_for(hold, timeout_, [&] { return answer->done; })) {
        return false;
    }
    addresses = std::move(answer->addresses);
    // A lookup that finds no address counts as a failure.
    return !addresses.empty();
}

bool CSmtpClient::ConnectToServer(const std::string& server, std::uint16_t port) {
    // Closing first keeps a reconnect from leaking the previous socket.
    Close();
    std::vector<std::uint32_t> addresses;
    if (!LookUp(server, addresses)) {
        return false;
    }
    // Stops at the first address that connects. Each address gets the full timeout, so n
    // unreachable addresses can take n times as long.
    for (std::size_t i = 0; i < addresses.size() && socket_ < 0; ++i) {
        socket_ = ConnectWithin(addresses[i], port, timeout_);
    }
    return socket_ >= 0 && ReadReply();
}

bool CSmtpClient::ReadReply() {
    // Polling first keeps recv from blocking past the timeout.
    if (socket_ < 0 || !WaitReady(socket_, POLLIN, Clock::now() + timeout_)) {
        return false;  // a time-out is a failed receive: the previous reply stays
    }
    char buffer[kReplyBufferSize];
    ssize_t got;
    do {
        // One recv of up to kReplyBufferSize bytes is taken as the whole reply.
        got = ::recv(socket_, buffer, sizeof(buffer), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return false;
    }
    reply_.assign(buffer, static_cast<std::size_t>(got));
    // Success is judged by the first digit only: "250 OK" passes and "550 ..." fails. A closed
    // peer (0 bytes) leaves an empty reply and fails.
    return got > 0 && buffer[0] >= '1' && buffer[0] <= '3';
}

bool CSmtpClient::SendAll(std::string_view bytes) {
    if (socket_ < 0) {
        return false;
    }
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;  // EAGAIN here is the send time-out
        }
        // A partial send moves past the bytes taken, and the rest goes out on the next pass.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool CSmtpClient::Flush() {
    // After a failure, later flushes only discard the buffer, which is cleared in every case.
    bool ok = !messageSendFailed_;
    if (ok && !outBuffer_.empty()) {
        ok = SendAll({outBuffer_.data(), outBuffer_.size()});
        // Once a message line could not go out the stream is broken; the rest is not tried.
        messageSendFailed_ = !ok;
    }
    outBuffer_.clear();
    return ok;
}

bool CSmtpClient::SendLine(std::string_view text, bool wait) {
    if (!wait) {
        // Flushes before a line would overflow the buffer. For example, 65530 bytes buffered plus
        // a 5-character line and CR LF gives 65537 > 65536. A failure here shows up through
        // messageSendFailed_.
        if (outBuffer_.size() + text.size() + 2 > kOutBufferSize) {
            Flush();
        }
        outBuffer_.insert(outBuffer_.end(), text.begin(), text.end());
        outBuffer_.push_back('\r');
        outBuffer_.push_back('\n');
        return true;
    }
    // Buffered message lines must reach the server before a command whose reply is awaited.
    if (!Flush()) {
        return false;
    }
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    return SendAll(line) && ReadReply();
}

bool CSmtpClient::SendMessageLine(std::string_view text) {
    // Dot-stuffing, so a body line "." is not read as the end of DATA. For example, ".x" goes out
    // as "..x".
    if (!text.empty() && text.front() == '.') {
        outBuffer_.push_back('.');  // transparency: the server removes it again
    }
    return SendLine(text, false);
}

bool CSmtpClient::SendFileLines(const std::string& path) {
    // The reader turns CR LF into LF and cuts pieces after an LF or at kAttachmentPieceMax
    // characters. A longer line therefore goes out as several message lines.
    TextModeReader reader(1 << 16);
    if (!reader.Open(path)) {
        return false;
    }
    std::string_view piece;
    while (reader.Next(kAttachmentPieceMax, piece)) {
        // The LF and any CR just before it are dropped, since SendLine adds CR LF itself; a lone
        // CR elsewhere is kept.
        if (!piece.empty() && piece.back() == '\n') {
            piece.remove_suffix(1);
            if (!piece.empty() && piece.back() == '\r') {
                piece.remove_suffix(1);
            }
        }
        // The result is not checked here, because a send failure is recorded in
        // messageSendFailed_.
        SendMessageLine(piece);
    }
    // A file that cannot be read to its end is not sent cut short as if it were complete.
    return !reader.Failed();
}

bool CSmtpClient::Fail() {
    // Closing abandons the transaction, and the buffered lines are discarded with it.
    Close();
    outBuffer_.clear();
    return false;
}

bool CSmtpClient::SendMail() {
    // Resets the state of the attempt so that a failure in an earlier attempt does not block this
    // one.
    outBuffer_.clear();
    messageSendFailed_ = false;
    if (HasLineBreak(to_) || HasLineBreak(from_) || HasLineBreak(cc_) || HasLineBreak(subject_) ||
        HasLineBreak(attachmentName_)) {
        reply_ = kLineBreakRefused;
        return Fail();
    }

    localAddress_.clear();
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    // Read from the connected socket. If no socket is open or the lookup fails, it stays empty,
    // and HELO goes out as "HELO []".
    if (socket_ >= 0 && ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) != nullptr) {
            localAddress_ = text;
        }
    }
    // Evaluation stops at the first refused command, and reply_ then holds that command's reply.
    if (!SendLine("HELO [" + localAddress_ + "]", true) ||
        !SendLine("MAIL FROM: <" + from_ + ">", true) ||
        !SendLine("RCPT TO: <" + to_ + ">", true) ||
        (!cc_.empty() && !SendLine("RCPT TO: <" + cc_ + ">", true)) || !SendLine("DATA", true)) {
        return Fail();
    }

    // Part delimiters are "--" plus the boundary; the closing delimiter adds another "--".
    const std::string boundary = "--" + std::string(kBoundary);
    SendMessageLine("To:  <" + to_ + ">");
    SendMessageLine("From:  <" + from_ + ">");
    if (!cc_.empty()) {
        SendMessageLine("Cc:  <" + cc_ + ">");
    }
    SendMessageLine("Subject: " + subject_);
    SendMessageLine("MIME-Version: 1.0");
    SendMessageLine("Content-Type: multipart/mixed; boundary=\"" + std::string(kBoundary) + "\"");
    SendMessageLine("");
    SendMessageLine(boundary);
    SendMessageLine("Content-type: text/plain; charset=us-ascii");
    SendMessageLine("");
    // The body is split at each LF, dropping a CR before it. "a\r\nb" sends "a" then "b", and an
    // empty body sends one empty line.
    std::string_view body = body_;
    for (;;) {
        const std::size_t lf = body.find('\n');
        std::string_view line = body.substr(0, lf);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        SendMessageLine(line);
        if (lf == std::string_view::npos) {
            break;
        }
        body.remove_prefix(lf + 1);
    }
    if (!attachmentName_.empty()) {
        SendMessageLine(boundary);
        SendMessageLine("Content-type: application/octet-stream;");
        SendMessageLine("Content-Transfer-Encoding: 7bit");
        SendMessageLine("Content-description: TextFile " + attachmentName_);
        SendMessageLine("Content-Disposition: attachment; filename=\"" + attachmentName_ + "\"");
        SendMessageLine("");
        if (!SendFileLines(attachmentPath_)) {
            Flush();  // what came before the attachment reached the server as it would unbuffered
            return Fail();
        }
    }
    SendMessageLine(boundary + "--");
    // Goes through SendLine so it is not dot-stuffed and ends the DATA section.
    SendLine(".", false);
    // The one reply read here answers the message itself; it decides.
    if (!SendLine("QUIT", true)) {
        return Fail();
    }
    return true;
}

bool IsValidAddress(std::string_view address) {
    if (address.empty() || address.find('@') == std::string_view::npos || address.size() < 4) {
        return false;
    }
    return address.substr(address.size() - 4).find('.') != std::string_view::npos;
}

}  // namespace scentra
