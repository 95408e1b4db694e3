#include "SendLogForm.h"

#include "LogViewerView.h"
#include "PreferenceWrites.h"
#include "ViewerTexts.h"

namespace scentra {

namespace {
// The send-log dialog stores the Cc address under this spelling; names match without regard to
// case, so it is the same entry the preferences dialog reads.
constexpr PreferenceKey kSendCcEmail{"DefaultCCEmail", "CCEmail"};
}  // namespace

SendLogForm::SendLogForm(CPreferencesFile& preferences, std::string attachmentPath)
    : preferences_(preferences), attachmentPath_(std::move(attachmentPath)) {}

SendLogValues SendLogForm::Open() {
    SendLogValues values;
    companyName_ = preferences_.ReadString(prefs::kCompanyName, "");
    values.from = preferences_.ReadString(prefs::kReplyToEmail, "");
    values.to = preferences_.ReadString(prefs::kToEmail, "");
    values.cc = preferences_.ReadString(prefs::kCcEmail, "");
    smtpServer_ = preferences_.ReadString(prefs::kSmtpServer, "");
    values.attach = preferences_.ReadString(prefs::kSendAsAttachment, "") == texts::kTrue;
    return values;
}

bool SendLogForm::Send(const SendLogValues& values, const ErrorBox& showError) {
    // The server is tried first, so an unreachable one is reported whatever the fields hold.
    if (!client_.ConnectToServer(smtpServer_, port_)) {
        showError(texts::kConnectFailed, texts::kConnectFailedCaption);
        client_.Close();
        return false;
    }
    struct Check {
        const std::string& address;
        std::string_view format;
        bool optional;
    };
    for (const Check& check : {Check{values.to, texts::kInvalidToFormat, false},
                               Check{values.from, texts::kInvalidFromFormat, false},
                               Check{values.cc, texts::kInvalidCcFormat, true}}) {
        if (check.address.empty()) {
            if (check.optional) {
                continue;
            }
            client_.Close();  // an empty To or From ends the attempt without a word
            return false;
        }
        if (!IsValidAddress(check.address)) {
            showError(FormatText(check.format, check.address), texts::kInvalidAddressCaption);
            client_.Close();
            return false;
        }
    }

    // The addresses are remembered before anything is sent, so they stay even if it fails.
    PreferenceWrites writes(preferences_);
    writes.WriteString(prefs::kToEmail, values.to);
    writes.WriteString(kSendCcEmail, values.cc);
    writes.WriteString(prefs::kReplyToEmail, values.from);
    writes.WriteString(prefs::kSendAsAttachment, values.attach ? texts::kTrue : texts::kFalse);

    client_.SetAttachment(values.attach ? attachmentPath_ : std::string());
    client_.SetTo(values.to);
    if (!values.cc.empty()) {
        client_.SetCc(values.cc);
    }
    client_.SetFrom(values.from);
    if (!companyName_.empty()) {
        client_.SetSubject(companyName_ + ": " + values.subject);
    }
    client_.SetBody(values.body);
    if (client_.SendMail()) {
        client_.Close();
        return true;
    }
    showError(client_.GetLastReply(), texts::kEmailErrorCaption);
    client_.Close();
    return false;
}

}  // namespace scentra
