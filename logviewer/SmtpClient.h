#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace scentra {

// Sends one MIME multipart message over plain SMTP (HELO, no authentication, no encryption):
// a text part with the body and, optionally, a file attached as text.
//
// Usage: ConnectToServer, the setters, SendMail, then Close. Members keep their values between
// attempts. Every wait (the server's name lookup, connect, each reply, each send) is bounded by
// Timeout(); a time-out counts as a failure of that step.
class CSmtpClient {
public:
    // The IPv4 addresses (network byte order) of a host name; empty when it has none. The
    // system's lookup may take as long as its resolver likes, so it runs on a thread of its own
    // and the client waits for it no longer than Timeout().
    using HostLookup = std::function<std::vector<std::uint32_t>(const std::string& host)>;
    static std::vector<std::uint32_t> SystemHostLookup(const std::string& host);

    static constexpr std::uint16_t kDefaultPort = 25;
    static constexpr std::chrono::milliseconds kDefaultTimeout{60000};
    static constexpr std::size_t kReplyBufferSize = 1024;
    static constexpr std::size_t kAttachmentPieceMax = 1022;
    static constexpr std::string_view kBoundary = "MyBoundaryString";

    CSmtpClient();
    virtual ~CSmtpClient();
    CSmtpClient(const CSmtpClient&) = delete;
    CSmtpClient& operator=(const CSmtpClient&) = delete;

    // Connects over TCP/IPv4 to `server` (host name or dotted address) and reads the greeting,
    // which must be a 1xx to 3xx reply. False on any failure (the socket may stay open; Close it).
    bool ConnectToServer(const std::string& server, std::uint16_t port = kDefaultPort);

    void SetTo(std::string address) { to_ = std::move(address); }
    void SetCc(std::string address) { cc_ = std::move(address); }
    void SetFrom(std::string address) { from_ = std::move(address); }
    void SetSubject(std::string subject) { subject_ = std::move(subject); }
    void SetBody(std::string body) { body_ = std::move(body); }
    // Empty: no attachment. The attachment's name is the path's file name.
    void SetAttachment(std::string path);

    // Runs the whole transaction on a connected client. On failure the socket is closed and
    // GetLastReply() tells why. A line break in an address, the subject or the attachment's name
    // is refused before anything is sent.
    bool SendMail();

    // The last reply as received (for a failed receive, the one before it), up to its first NUL.
    std::string GetLastReply() const;

    void Close();
    bool IsConnected() const { return socket_ >= 0; }

    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::chrono::milliseconds Timeout() const { return timeout_; }
    // Another lookup in place of SystemHostLookup (tests). A dotted address needs none.
    void SetHostLookup(HostLookup lookup) { lookup_ = std::move(lookup); }

    const std::string& To() const { return to_; }
    const std::string& Cc() const { return cc_; }
    const std::string& From() const { return from_; }
    const std::string& Subject() const { return subject_; }
    const std::string& Body() const { return body_; }
    const std::string& AttachmentPath() const { return attachmentPath_; }
    const std::string& AttachmentName() const { return attachmentName_; }
    // Dotted IPv4 address of the local end, taken just before HELO.
    const std::string& LocalAddress() const { return localAddress_; }

private:
    bool SendLine(std::string_view text, bool wait);
    bool SendMessageLine(std::string_view text);
    bool SendFileLines(const std::string& path);
    bool ReadReply();
    bool LookUp(const std::string& server, std::vector<std::uint32_t>& addresses) const;
    bool Flush();
    bool SendAll(std::string_view bytes);
    bool Fail();

    int socket_ = -1;
    std::chrono::milliseconds timeout_ = kDefaultTimeout;
    HostLookup lookup_ = &SystemHostLookup;
    std::string to_, cc_, from_, subject_, body_;
    std::string attachmentPath_, attachmentName_;
    std::string localAddress_;
    std::string reply_;
    // Message lines wait here and go out in large writes; the bytes on the wire are unchanged.
    std::vector<char> outBuffer_;
    bool messageSendFailed_ = false;
};

// The address check of the send-log dialog: not empty, holds "@", at least four characters long
// with a "." among its last four. Nothing else is tested.
bool IsValidAddress(std::string_view address);

}  // namespace scentra
