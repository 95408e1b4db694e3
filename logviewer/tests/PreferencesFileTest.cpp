/*
 * Checks the preferences store against an INI file in a temporary folder. Reads of a missing file
 * give the caller's defaults and create nothing, written values read back, and an empty stored
 * value reads as the default. The fixture points each CPreferencesFile at a fresh folder before
 * any call, and FileText returns the raw bytes so tests can check the stored text. Integer reads
 * follow LeadingDigitsToInt, and the default path comes from CHECKSUITE_APPDATA.
 */
#include <gtest/gtest.h>

#include <climits>

#include "PreferencesFile.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

using namespace scentra;

namespace {

class Preferences : public ::testing::Test {
protected:
    // The path is set in the constructor so that every read and write in a test goes to a file in
    // that test's own temporary folder.
    Preferences() { prefs_.SetPath(folder_.Path() / "ScentraPreferences.ini"); }
    std::string FileText() const { return FileBytes(prefs_.Path()); }
    TempFolder folder_;
    CPreferencesFile prefs_;
};

TEST_F(Preferences, MissingFileGivesTheDefaults) {
    EXPECT_EQ(prefs_.ReadString(prefs::kAccessType, "Dynamic"), "Dynamic");
    EXPECT_EQ(prefs_.ReadInt(prefs::kRefreshInterval, 30), 30);
    EXPECT_FALSE(std::filesystem::exists(prefs_.Path()));
}

TEST_F(Preferences, WrittenValuesReadBackAndEmptyMeansDefault) {
    ASSERT_TRUE(prefs_.WriteString(prefs::kCompanyName, "Acme Bank"));
    ASSERT_TRUE(prefs_.WriteInt(prefs::kRefreshInterval, -5));
    ASSERT_TRUE(prefs_.WriteString(prefs::kToEmail, ""));
    EXPECT_EQ(prefs_.ReadString(prefs::kCompanyName, ""), "Acme Bank");
    EXPECT_EQ(prefs_.ReadInt(prefs::kRefreshInterval, 30), -5);
    EXPECT_EQ(prefs_.ReadString(prefs::kToEmail, "support@example.com"), "support@example.com");
    // The raw text shows that the key for kRefreshInterval ends in "Interval" and that the stored
    // number keeps its minus sign.
    EXPECT_NE(FileText().find("Interval=-5"), std::string::npos);
}

TEST_F(Preferences, NamesMatchWithoutRegardToCase) {
    // The send-log dialog spells the Cc entry "DefaultCCEmail"/"CCEmail".
    ASSERT_TRUE(prefs_.WriteString("DefaultCCEmail", "CCEmail", "cc@example.com"));
    EXPECT_EQ(prefs_.ReadString(prefs::kCcEmail, ""), "cc@example.com");
    // Values are compared exactly.
    ASSERT_TRUE(prefs_.WriteString(prefs::kAccessType, "static"));
    EXPECT_EQ(prefs_.ReadString(prefs::kAccessType, "Dynamic"), "static");
}

TEST_F(Preferences, LongValueReadsBackAs255Characters) {
    ASSERT_TRUE(prefs_.WriteString(prefs::kCompanyName, std::string(300, 'c')));
    // 300 characters are written, but the read keeps only the first 255.
    EXPECT_EQ(prefs_.ReadString(prefs::kCompanyName, ""), std::string(255, 'c'));
}

TEST_F(Preferences, IntegersFollowTheLeadingDigitsRule) {
    struct Case {
        const char* stored;
        int read;
    };
    for (const Case& c :
         {Case{"0", 0}, Case{"45", 45}, Case{"-5", -5}, Case{"abc", 0}, Case{"12 seconds", 12},
          Case{"+7", 7}, Case{"- 5", 0}, Case{"99999999999", INT_MAX}}) {
        ASSERT_TRUE(prefs_.WriteString(prefs::kRefreshInterval, c.stored));
        EXPECT_EQ(prefs_.ReadInt(prefs::kRefreshInterval, 30), c.read) << c.stored;
    }
    // Leading spaces and tabs are skipped before the digits, and an empty string gives 0.
    EXPECT_EQ(LeadingDigitsToInt(" \t42x"), 42);
    EXPECT_EQ(LeadingDigitsToInt(""), 0);
}

TEST_F(Preferences, WriteIntoAMissingFolderFailsAndCreatesNothing) {
    CPreferencesFile elsewhere(folder_.Path() / "Corvellan" / "Logging" / "p.ini");
    EXPECT_FALSE(elsewhere.WriteString(prefs::kCompanyName, "x"));
    // The failed write must not create the missing parent folders.
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "Corvellan"));
}

TEST(PreferencesPath, LivesBesideTheControlsLogs) {
    ::setenv("CHECKSUITE_APPDATA", "/data", 1);
    // The path is the variable's value with Corvellan/Logging/ScentraPreferences.ini appended.
    EXPECT_EQ(DefaultPreferencesPath(), "/data/Corvellan/Logging/ScentraPreferences.ini");
    ::unsetenv("CHECKSUITE_APPDATA");
}

}  // namespace
