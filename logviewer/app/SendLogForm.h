#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "PreferencesFile.h"
#include "SmtpClient.h"

namespace scentra {

// The values of the send-log dialog.
struct SendLogValues {
    std::string from;
    std::string to;
    std::string cc;
    std::string subject;
    std::string body;
    bool attach = false;
};

// The send-log dialog without its toolkit: what it shows when it opens and what Send does. It
// owns the mail client for the dialog's life, so an attempt reuses what an earlier one set.
class SendLogForm {
public:
    // An error box of the dialog: text and caption (always the error icon and an OK button).
    using ErrorBox = std::function<void(std::string_view text, std::string_view caption)>;

    SendLogForm(CPreferencesFile& preferences, std::string attachmentPath);

    // Reads the preferences: company name, From (the Reply-To address), To, Cc, SMTP server and
    // whether to attach. Subject and body start empty.
    SendLogValues Open();

    // One Send attempt. True when the mail went out (the dialog then closes); otherwise the
    // dialog stays open, after an error box where there is something to say.
    bool Send(const SendLogValues& values, const ErrorBox& showError);

    // Closes the connection (the dialog's window is closed).
    void Close() { client_.Close(); }

    CSmtpClient& Client() { return client_; }
    const std::string& AttachmentPath() const { return attachmentPath_; }
    // The server's TCP port: 25, or another one for tests against a server on loopback.
    void SetPort(std::uint16_t port) { port_ = port; }

private:
    CPreferencesFile& preferences_;
    std::string attachmentPath_;
    std::string companyName_;
    std::string smtpServer_;
    std::uint16_t port_ = CSmtpClient::kDefaultPort;
    CSmtpClient client_;
};

}  // namespace scentra
