/*
 * Moves the preferences dialog's values between the preferences file and the form. Reading fills
 * every field from its stored value or its default. Writing stores the completeness gate and then
 * each field, all through one PreferenceWrites, so a lock timeout on any write skips the rest.
 */
#include "PreferencesForm.h"

#include "PreferenceWrites.h"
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
    // A negative stored interval falls back to the default, so -5 shows as "30"; zero is kept as
    // "0".
    if (interval < 0) {
        interval = texts::kDefaultRefreshSeconds;
    }
    values.intervalText = std::to_string(interval);
    // Kept verbatim, so a stored "static" in lower case is written back unchanged but leaves
    // staticSelected false.
    values.accessType = access;
    values.staticSelected = access == texts::kStatic;
    return values;
}

void WritePreferencesForm(CPreferencesFile& preferences, const PreferencesValues& values) {
    // Cc and the interval take no part in the gate, so an empty Cc still gives "true".
    const bool required = !values.companyName.empty() && !values.toEmail.empty() &&
                          !values.replyToEmail.empty() && !values.smtpServer.empty();
    PreferenceWrites writes(preferences);
    // The gate goes first; if this write times out, none of the fields below is stored. No write's
    // result is checked.
    writes.WriteString(prefs::kHaveBeenSet, required ? texts::kTrue : texts::kFalse);
    writes.WriteString(prefs::kCompanyName, values.companyName);
    writes.WriteString(prefs::kToEmail, values.toEmail);
    writes.WriteString(prefs::kReplyToEmail, values.replyToEmail);
    writes.WriteString(prefs::kSmtpServer, values.smtpServer);
    writes.WriteString(prefs::kCcEmail, values.ccEmail);
    writes.WriteInt(prefs::kRefreshInterval, LeadingDigitsToInt(values.intervalText));
    writes.WriteString(prefs::kAccessType, values.accessType);
}

}  // namespace scentra
