#pragma once

#include <string>

#include "PreferencesFile.h"

namespace scentra {

// The values of the preferences dialog, as its controls show them.
struct PreferencesValues {
    std::string companyName;
    std::string toEmail;
    std::string replyToEmail;
    std::string smtpServer;
    std::string ccEmail;
    std::string intervalText;
    // The access type as stored ("Dynamic" when none is), kept as it is unless a radio button is
    // clicked; only "Static" exactly selects the "Static" button.
    std::string accessType;
    bool staticSelected = false;
};

// What the dialog shows when it opens: the stored values, or the defaults where none are stored
// (the support address and SMTP host defaults among them), a negative interval shown as 30.
PreferencesValues ReadPreferencesForm(const CPreferencesFile& preferences);

// What OK stores: the gate ("true" only when company name, To, Reply-To and SMTP server are all
// filled), then every field; the interval as the number its text starts with. Writes that fail are
// ignored; after one that could not get the file's lock in time the others are not tried.
void WritePreferencesForm(CPreferencesFile& preferences, const PreferencesValues& values);

}  // namespace scentra
