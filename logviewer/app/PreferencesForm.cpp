#include "PreferencesForm.h"

#include "ViewerTexts.h"

namespace scentra {

PreferencesValues ReadPreferencesForm(const CPreferencesFile& preferences) {
    PreferencesValues values;
    values.companyName = preferences.ReadString(prefs::kCompanyName, "");
    values.toEmail = preferences.ReadString(prefs::kToEmail, texts::kDefaultSupportAddress);
    values.ccEmail = preferences.ReadString(prefs::kCcEmail, "");
    values.replyToEmail = preferences.ReadString(prefs::kReplyToEmail, "");
    values.smtpServer = preferences.ReadString(prefs::kSmtpServer, texts::kDefaultSmtpHost);
    int interval = preferences.ReadInt(prefs::kRefreshInterval, texts::kDefaultRefreshSeconds);
    const std::string access = preferences.ReadString(prefs::kAccessType, texts::kDynamic);
    if (interval < 0) {
        interval = texts::kDefaultRefreshSeconds;
    }
    values.intervalText = std::to_string(interval);
    values.accessType = access;
    values.staticSelected = access == texts::kStatic;
    return values;
}

void WritePreferencesForm(CPreferencesFile& preferences, const PreferencesValues& values) {
    const bool required = !values.companyName.empty() && !values.toEmail.empty() &&
                          !values.replyToEmail.empty() && !values.smtpServer.empty();
    preferences.WriteString(prefs::kHaveBeenSet, required ? texts::kTrue : texts::kFalse);
    preferences.WriteString(prefs::kCompanyName, values.companyName);
    preferences.WriteString(prefs::kToEmail, values.toEmail);
    preferences.WriteString(prefs::kReplyToEmail, values.replyToEmail);
    preferences.WriteString(prefs::kSmtpServer, values.smtpServer);
    preferences.WriteString(prefs::kCcEmail, values.ccEmail);
    preferences.WriteInt(prefs::kRefreshInterval, LeadingDigitsToInt(values.intervalText));
    preferences.WriteString(prefs::kAccessType, values.accessType);
}

}  // namespace scentra
