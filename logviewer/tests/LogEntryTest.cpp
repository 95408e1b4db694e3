/*
 * Checks how SplitEntry cuts an entry's text into a timestamp, a source number and a description.
 * A table of cases runs through one parameterized test, covering blanks, tabs, newlines, NULs and
 * out-of-range numbers. Further tests cover the 1023-character limit, reuse of one LogEntryFields
 * object and the IsWellFormed rule. The last test checks the per-kind names from KindInfo, the
 * default log path built from CHECKSUITE_APPDATA, and which source numbers IsKnownSource accepts.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "Logging/LogEntry.h"
#include "Logging/LogKind.h"

using namespace scentra;

namespace {

struct SplitCase {
    std::string text;
    std::string timestamp;
    int source;
    std::string description;
};

// Prints only the first 40 characters of the text, through gtest's printer, so that long cases or
// cases holding NULs get a readable name.
void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.text.substr(0, 40));
}

class Split : public ::testing::TestWithParam<SplitCase> {};

// The two-argument SplitEntry returns the fields it fills.
TEST_P(Split, GivesTheFields) {
    const SplitCase& c = GetParam();
    const LogEntryFields fields = SplitEntry(c.text);
    EXPECT_EQ(fields.timestamp, c.timestamp);
    EXPECT_EQ(fields.source, c.source);
    EXPECT_EQ(fields.description, c.description);
}

// Where the tab rule applies, the description starts with exactly these ten spaces.
const std::string kTen(10, ' ');

// Each case lists the text, then the timestamp, source and description expected from it.
INSTANTIATE_TEST_SUITE_P(
    Entries, Split,
    ::testing::Values(
        SplitCase{"12:00:00.000 2 Scanner ready", "12:00:00.000", 2, "Scanner ready"},
        SplitCase{"12:00:00.000 2 Scanner ready\n", "12:00:00.000", 2, "Scanner ready"},
        SplitCase{"12:00:00.000 1", "12:00:00.000", 1, ""},
        SplitCase{"12:00:00.000", "12:00:00.000", 0, ""},
        SplitCase{"12:00:00 3   three", "12:00:00", 3, "  three"},
        // tab rule: leading blanks go, exactly ten spaces come in front
        SplitCase{"12:00:00 1 \tcontinued", "12:00:00", 1, kTen + "continued"},
        SplitCase{"12:00:00 1   see\tbelow", "12:00:00", 1, kTen + "see\tbelow"},
        SplitCase{"12:00:00 1 \t \t", "12:00:00", 1, kTen},
        SplitCase{"   12:00 2    two", "12:00", 2, "   two"},  // leading spaces skipped
        SplitCase{"12:00    2 x", "12:00", 2, "x"}, SplitCase{"    ", "", 0, ""},
        SplitCase{"", "", 0, ""},
        SplitCase{"12:00:00\n", "12:00:00\n", 0, ""},  // the newline stays with the timestamp
        SplitCase{"12:00 2 \n\nNext\nrest", "12:00", 2, "Next"},
        SplitCase{"12:00 2 ", "12:00", 2, ""},
        SplitCase{"12:00 2\n", "12:00", 2, ""},  // the source field ends the text
        SplitCase{"12:00 x3 words", "12:00", 0, "words"},
        SplitCase{"12:00 -2 minus", "12:00", -2, "minus"},
        SplitCase{"12:00 +3x plus", "12:00", 3, "plus"},
        // values past the int range must not wrap round into a source
        SplitCase{"12:00 4294967297 big", "12:00", INT_MAX, "big"},
        SplitCase{"12:00 -99999999999 small", "12:00", INT_MIN, "small"},
        SplitCase{std::string("12:00 2 ab\0cd", 13), "12:00", 2, "ab"}));

TEST(SplitEntry, WorksOnAtMost1023Characters) {
    const std::string text = "12:00 2 " + std::string(2000, 'x');
    // SplitEntry keeps the first 1023 characters, and the 8-character prefix "12:00 2 " leaves
    // 1015 of them for the description.
    EXPECT_EQ(SplitEntry(text).description, std::string(1023 - 8, 'x'));
}

TEST(SplitEntry, ReusedFieldsAreReplaced) {
    LogEntryFields fields;
    SplitEntry("12:00:00 3 first", fields);
    // "   " has no timestamp or source, so this call must clear every field that the first call
    // set.
    SplitEntry("   ", fields);
    EXPECT_EQ(fields.timestamp, "");
    EXPECT_EQ(fields.source, 0);
    EXPECT_EQ(fields.description, "");
}

// "ab" is two characters and fails, while "abc" passes; an empty entry fails too.
TEST(SplitEntry, WellFormedNeedsThreeCharacterTimestamp) {
    EXPECT_FALSE(IsWellFormed(SplitEntry("ab 1 short")));
    EXPECT_TRUE(IsWellFormed(SplitEntry("abc 1 short")));
    EXPECT_FALSE(IsWellFormed(SplitEntry("")));
}

TEST(LogKinds, NamesOfEachKind) {
    const LogKindInfo& zelvar = KindInfo(LogKind::Zelvar);
    const LogKindInfo& iqa = KindInfo(LogKind::Iqa);
    EXPECT_EQ(zelvar.channelName, "ZelvarLog");
    EXPECT_EQ(iqa.channelName, "IQALog");
    EXPECT_EQ(zelvar.pathKey, "FileName");
    EXPECT_EQ(iqa.pathKey, "IQAFileName");
    EXPECT_EQ(zelvar.sourceNames[2], "Driver");
    EXPECT_EQ(iqa.sourceNames[2], "IQA Test");
    EXPECT_EQ(iqa.sourceNames[1], "IQA");
    ::setenv("CHECKSUITE_APPDATA", "/data", 1);
    // The path is built from CHECKSUITE_APPDATA, which is set only around this call.
    EXPECT_EQ(DefaultLogFilePath(LogKind::Iqa), "/data/Corvellan/Logging/IQA.log");
    ::unsetenv("CHECKSUITE_APPDATA");
    // Of the numbers tried, only 3 counts as known; 0 and 4 do not.
    EXPECT_FALSE(IsKnownSource(0));
    EXPECT_TRUE(IsKnownSource(3));
    EXPECT_FALSE(IsKnownSource(4));
}

}  // namespace
