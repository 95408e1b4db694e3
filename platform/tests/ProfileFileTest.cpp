/*
 * Tests the profile-file functions against files written into a fresh TempFolder per test. A table
 * of read cases drives two parameterized tests: one reads a single key with the default "DEF", the
 * other lists the section and checks that each entry reads the same way one key at a time. The
 * write tests compare exact bytes through FileBytes and check permission bits, refused text, and a
 * folder lock held by another process through PeerProcess. The last tests run threads against one
 * file to check that a reader never meets a partial file and that two writers lose no key.
 */
#include "platform/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/FileBytes.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempFolder.h"

using namespace platform;

namespace {

// Binary mode keeps "\r\n" and lone "\r" bytes exactly as the cases give them; the stream closes
// when out leaves scope, before the test reads the file.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// One row of the read table; name becomes the test's suffix through the lambda given to
// INSTANTIATE_TEST_SUITE_P, so it must be unique and made of identifier characters.
struct ReadCase {
    const char* name;
    const char* content;
    const char* section;
    const char* key;
    const char* expected;  // with default "DEF"
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

// Each case gets its own folder, so no file carries over from one case to the next.
TEST_P(ProfileRead, ReadsLikeTheWindowsProfileReader) {
    TempFolder folder;
    const auto file = folder.Path() / "test.ini";
    WriteFile(file, GetParam().content);
    EXPECT_EQ(GetProfileString(file, GetParam().section, GetParam().key, "DEF"),
              GetParam().expected);
}

// These are namespace-scope strings, so the c_str() pointers stored in the longValueCut row stay
// valid for as long as the tests run; 300 characters go in and the first 255 are expected back.
const std::string kLong300(300, 'x');
const std::string kLongFile = "[S]\nK=" + kLong300 + "\n";
const std::string kLong255 = kLong300.substr(0, 255);

// Some rows depend on order: emptyQuotesAreDefault shows quotes are removed before the empty
// check, onlyOnePairRemoved turns K=""x"" into "x" with its inner quotes, and a "[T" line without
// ']' ends no section when one is already open, yet opens none when it comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(
        ReadCase{"plain", "[Mail]\nHost=smtp.example.com\n", "Mail", "Host", "smtp.example.com"},
        ReadCase{"sectionCase", "[MAIL]\nHost=a\n", "mail", "Host", "a"},
        ReadCase{"keyCase", "[Mail]\nHOST=a\n", "Mail", "host", "a"},
        ReadCase{"valueCaseKept", "[Mail]\nHost=MiXeD\n", "Mail", "Host", "MiXeD"},
        ReadCase{"absentKey", "[Mail]\nHost=a\n", "Mail", "Port", "DEF"},
        ReadCase{"absentSection", "[Mail]\nHost=a\n", "Other", "Host", "DEF"},
        ReadCase{"emptyValueIsDefault", "[Mail]\nHost=\n", "Mail", "Host", "DEF"},
        ReadCase{"blankValueIsDefault", "[Mail]\nHost=   \n", "Mail", "Host", "DEF"},
        ReadCase{"blanksTrimmed", "  [ Mail ]  \n  Host  =  a b  \n", "Mail", "Host", "a b"},
        ReadCase{"doubleQuotesRemoved", "[S]\nK=\" spaced \"\n", "S", "K", " spaced "},
        ReadCase{"singleQuotesRemoved", "[S]\nK='x'\n", "S", "K", "x"},
        ReadCase{"onlyOnePairRemoved", "[S]\nK=\"\"x\"\"\n", "S", "K", "\"x\""},
        ReadCase{"unmatchedQuoteKept", "[S]\nK=\"x\n", "S", "K", "\"x"},
        ReadCase{"emptyQuotesAreDefault", "[S]\nK=\"\"\n", "S", "K", "DEF"},
        ReadCase{"equalsInValue", "[S]\nK=a=b\n", "S", "K", "a=b"},
        ReadCase{"commentIgnored", "[S]\n;K=commented\nK=real\n", "S", "K", "real"},
        ReadCase{"commentOnlyIsDefault", "[S]\n  ; K=commented\n", "S", "K", "DEF"},
        ReadCase{"crlf", "[S]\r\nK=v\r\nL=w\r\n", "S", "K", "v"},
        ReadCase{"crlfLastKey", "[S]\r\nK=v\r\nL=w\r\n", "S", "L", "w"},
        ReadCase{"noFinalNewline", "[S]\nK=v", "S", "K", "v"},
        ReadCase{"crEndsTheFile", "[S]\nK=v\r", "S", "K", "v"},
        ReadCase{"unclosedSectionIsNone", "[S\nK=v\n", "S", "K", "DEF"},
        ReadCase{"unclosedLineKeepsTheSection", "[S]\n  [T\nK=v\n", "S", "K", "v"},
        ReadCase{"textAfterTheBracket", "[S] ; note\nK=v\n", "S", "K", "v"},
        ReadCase{"keyInOtherSectionNotFound", "[A]\nK=a\n[B]\nJ=b\n", "B", "K", "DEF"},
        ReadCase{"secondSection", "[A]\nK=a\n[B]\nK=b\n", "B", "K", "b"},
        ReadCase{"firstDuplicateWins", "[S]\nK=1\nK=2\n", "S", "K", "1"},
        ReadCase{"keyBeforeAnySection", "K=top\n[S]\nJ=x\n", "S", "K", "DEF"},
        ReadCase{"longValueCut", kLongFile.c_str(), "S", "K", kLong255.c_str()}),
    [](const auto& c) { return std::string(c.param.name); });

// A section's keys come back as each reads on its own, every key once; a key that reads with a
// value is among them.
TEST_P(ProfileRead, ASectionReadsAsItsKeysReadOneByOne) {
    TempFolder folder;
    const auto file = folder.Path() / "test.ini";
    WriteFile(file, GetParam().content);
    // Bytes pass through unsigned char because std::tolower on a negative char is undefined; keys
    // are compared lower-cased because keyCase shows HOST and host are one key.
    const auto lower = [](std::string text) {
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    };
    std::set<std::string> keys;
    for (const auto& [key, value] : GetProfileSection(file, GetParam().section)) {
        SCOPED_TRACE(key);
        // A listed empty value must read as the default, the same rule emptyValueIsDefault checks
        // for a single key.
        EXPECT_EQ(GetProfileString(file, GetParam().section, key, "DEF"),
                  value.empty() ? "DEF" : value);
        // insert().second is false for a key already seen, so a section listing a key twice, in
        // any case, fails here.
        EXPECT_TRUE(keys.insert(lower(key)).second);
    }
    // Rows expecting "DEF" may have no such key at all, so only a key that reads with a value must
    // appear, exactly once.
    if (std::string(GetParam().expected) != "DEF") {
        EXPECT_EQ(keys.count(lower(GetParam().key)), 1u);
    }
}

TEST(ProfileFile, ASectionIsItsKeysInFileOrder) {
    TempFolder folder;
    const auto file = folder.Path() / "s.ini";
    WriteFile(file, "[D]\nb=2\n;c=no\na='1'\nB=dup\n[E]\nx=y\n[d]\nz=first section wins\n");
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // Worked example: "d" matches "[D]"; ";c=no" is a comment; a='1' loses its quotes; B=dup
    // repeats b and is dropped; the later "[d]" adds nothing. That leaves {b,2},{a,1} in file
    // order.
    EXPECT_EQ(GetProfileSection(file, "d"), (Entries{{"b", "2"}, {"a", "1"}}));
    EXPECT_EQ(GetProfileSection(file, "missing"), Entries{});
    // A missing file lists as empty rather than failing.
    EXPECT_EQ(GetProfileSection(folder.Path() / "none.ini", "D"), Entries{});
}

TEST(ProfileFile, MissingFileGivesDefaultCutTo255) {
    TempFolder folder;
    const std::string longDefault(300, 'd');
    EXPECT_EQ(GetProfileString(folder.Path() / "none.ini", "S", "K", "x"), "x");
    // The default is cut too: 300 'd' come back as 255.
    EXPECT_EQ(GetProfileString(folder.Path() / "none.ini", "S", "K", longDefault).size(), 255u);
}

// Only the leading digits count, and overflow is clamped: "17abc" gives 17, "abc" gives 0 (not the
// default), an empty value gives the default, " 7 " is trimmed to 7, and 99999999999 gives the
// largest int.
TEST(ProfileFile, IntUsesLeadingDigits) {
    TempFolder folder;
    const auto file = folder.Path() / "n.ini";
    WriteFile(file, "[N]\na=42\nb=17abc\nc=abc\nd=-5\ne=\nf= 7 \ng=99999999999\n");
    EXPECT_EQ(GetProfileInt(file, "N", "a", 1), 42);
    EXPECT_EQ(GetProfileInt(file, "N", "b", 1), 17);
    EXPECT_EQ(GetProfileInt(file, "N", "c", 1), 0);
    EXPECT_EQ(GetProfileInt(file, "N", "d", 1), -5);
    EXPECT_EQ(GetProfileInt(file, "N", "e", 1), 1);
    EXPECT_EQ(GetProfileInt(file, "N", "f", 1), 7);
    EXPECT_EQ(GetProfileInt(file, "N", "g", 1), 0x7FFFFFFF);
    EXPECT_EQ(GetProfileInt(file, "N", "missing", 30), 30);
}

TEST(ProfileFile, WriteCreatesFileSectionAndKey) {
    TempFolder folder;
    const auto file = folder.Path() / "new.ini";
    ASSERT_TRUE(WriteProfileString(file, "Mail", "Host", "a"));
    // A new file gets "\n" line ends.
    EXPECT_EQ(FileBytes(file), "[Mail]\nHost=a\n");
    ASSERT_TRUE(WriteProfileString(file, "Mail", "Port", "25"));
    ASSERT_TRUE(WriteProfileString(file, "Other", "X", "1"));
    // Port goes after Host inside [Mail]; a new section goes at the end of the file.
    EXPECT_EQ(FileBytes(file), "[Mail]\nHost=a\nPort=25\n[Other]\nX=1\n");
    EXPECT_EQ(GetProfileString(file, "mail", "port", ""), "25");
}

// The file's "\r\n" ends are kept. The key line is rewritten with the name as passed (host becomes
// Host) while the header keeps its own "[Mail]", and Added goes after the section's last key,
// before the blank line.
TEST(ProfileFile, WriteReplacesExistingKeyAndKeepsTheRest) {
    TempFolder folder;
    const auto file = folder.Path() / "keep.ini";
    WriteFile(file, "; settings\r\n[Mail]\r\nhost=old\r\n\r\n[Next]\r\nA=1\r\n");
    ASSERT_TRUE(WriteProfileString(file, "MAIL", "Host", "new"));
    ASSERT_TRUE(WriteProfileString(file, "Mail", "Added", "x"));
    EXPECT_EQ(FileBytes(file),
              "; settings\r\n[Mail]\r\nHost=new\r\nAdded=x\r\n\r\n[Next]\r\nA=1\r\n");
}

// Names are trimmed both when written and when looked up, so "Host\t" finds the Host line and
// replaces it instead of adding a second one.
TEST(ProfileFile, NamesWithBlanksAroundThemMatchTrimmed) {
    TempFolder folder;
    const auto file = folder.Path() / "blanks.ini";
    ASSERT_TRUE(WriteProfileString(file, " Mail ", " Host ", "a"));
    EXPECT_EQ(FileBytes(file), "[Mail]\nHost=a\n");
    EXPECT_EQ(GetProfileString(file, "Mail ", "  Host", ""), "a");
    ASSERT_TRUE(WriteProfileString(file, "Mail", "Host\t", "b"));
    EXPECT_EQ(FileBytes(file), "[Mail]\nHost=b\n");
}

TEST(ProfileFile, WriteKeepsPermissionBits) {
    TempFolder folder;
    const auto file = folder.Path() / "mode.ini";
    WriteFile(file, "[S]\nK=1\n");
    ::chmod(file.c_str(), 0640);
    // The write must keep the 0640 set above rather than leave the file with some other mode.
    ASSERT_TRUE(WriteProfileString(file, "S", "K", "2"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Each refused name or value would parse as something else: CR/LF would add an Injected line, ']'
// would end the header early, '=' would split the key, a blank key trims to nothing, and a leading
// ';' or '[' would read as a comment or a section.
TEST(ProfileFile, WriteRefusesTextThatWouldNotReadBack) {
    TempFolder folder;
    const auto file = folder.Path() / "refuse.ini";
    ASSERT_TRUE(WriteProfileString(file, "S", "K", "safe"));
    const std::string before = FileBytes(file);
    EXPECT_FALSE(WriteProfileString(file, "S", "K", "a\r\nInjected=1"));
    EXPECT_FALSE(WriteProfileString(file, "S", "K\n", "v"));
    EXPECT_FALSE(WriteProfileString(file, "S]x", "K", "v"));
    EXPECT_FALSE(WriteProfileString(file, "S", "K=J", "v"));
    EXPECT_FALSE(WriteProfileString(file, "S", "  ", "v"));
    EXPECT_FALSE(WriteProfileString(file, "S", ";K", "v"));
    EXPECT_FALSE(WriteProfileString(file, "S", " [K", "v"));
    // Unchanged bytes show that each refusal comes before anything is written.
    EXPECT_EQ(FileBytes(file), before);
}

TEST(ProfileFile, WriteFailsWhenFolderIsMissing) {
    TempFolder folder;
    // The missing folder is not created by the write.
    EXPECT_FALSE(WriteProfileString(folder.Path() / "no" / "such.ini", "S", "K", "v"));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "no"));
}

// Another process keeps the folder's lock (here flock(1), as any process may): the write gives up
// and fails rather than wait for it, and works again once the lock is free. The holder lets go
// by itself after a while, so a write that waited would succeed, and fail the test, not hang it.
TEST(ProfileFile, WriteDoesNotWaitForALockHeldElsewhere) {
    TempFolder folder;
    const auto file = folder.Path() / "locked.ini";
    ASSERT_TRUE(WriteProfileString(file, "S", "K", "before"));
    // flock locks the folder itself. head waits for the "go" line the test sends, and timeout ends
    // it after 30 seconds if no line comes.
    PeerProcess holder({"/usr/bin/flock", "-x", folder.Path().string(), "/bin/sh", "-c",
                        "echo held; timeout 30 head -n 1 >/dev/null; echo released"});
    // Waiting for "held" ensures the lock is taken before the write is tried.
    ASSERT_EQ(holder.ReadLine(), "held");
    EXPECT_FALSE(WriteProfileString(file, "S", "K", "while held"));
    EXPECT_EQ(GetProfileString(file, "S", "K", ""), "before");  // reads need no lock
    holder.WriteLine("go");
    EXPECT_EQ(holder.ReadLine(), "released");
    // Wait gives the holder's exit status, so 0 means the shell and head ended normally.
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_TRUE(WriteProfileString(file, "S", "K", "after"));
    EXPECT_EQ(GetProfileString(file, "S", "K", ""), "after");
}

// Something other than a regular file in the file's place (a FIFO would block an open for
// reading until a writer came) reads as no file and is not written.
TEST(ProfileFile, OnlyARegularFileIsReadOrWritten) {
    TempFolder folder;
    const auto fifo = folder.Path() / "fifo.ini";
    // Without the regular-file check, opening this FIFO for reading would block the test, since no
    // writer ever comes.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(GetProfileString(fifo, "S", "K", "DEF"), "DEF");
    EXPECT_EQ(GetProfileInt(fifo, "S", "K", 7), 7);
    EXPECT_FALSE(WriteProfileString(fifo, "S", "K", "v"));
    EXPECT_EQ(GetProfileString(folder.Path(), "S", "K", "DEF"), "DEF");  // a folder
}

TEST(ProfileFile, ValueRoundTripsExceptSurroundingBlanks) {
    TempFolder folder;
    const auto file = folder.Path() / "rt.ini";
    // The loop rewrites the same key each time; "'q'x" starts with a quote but does not end with
    // one, so it keeps its quotes.
    for (const std::string value : {"a;b", "[x]", "k=v", "'q'x", "tab\there", "ÄÖ"}) {
        ASSERT_TRUE(WriteProfileString(file, "S", "K", value));
        EXPECT_EQ(GetProfileString(file, "S", "K", ""), value);
    }
}

// Files as a hand or another program may leave them. A write that succeeds must read back, and
// must not change what any other entry reads.
TEST(ProfileFile, WriteReadsBackWhateverTheFileHolds) {
    const std::string contents[] = {
        // A line of blanks and '[' without ']', twice, the second cut short by a CR.
        std::string("\t\t\t\t[\t\r\xF6\xF6\x8D\xCE\x04&=\0\n\t\t\t\t[\t\r", 23),
        "[\n[S]\nK=v\n",
        "[S]\nK=v\r",
        "[S]\r\nK=v\r\n[\r\n",
        "[S\nK=v\n[S]\nJ=w\n",
        "[]\n[\nKey=old\n",
        "K=top\n[ S ]\nK=v\n\r",
    };
    const std::pair<std::string, std::string> names[] = {
        {"", "Key"}, {"S", "K"}, {"S", "New"}, {"T", "K"}, {"U", "Key"}};
    for (const std::string& content : contents) {
        for (const auto& [section, key] : names) {
            // A fresh folder for each pair means every write starts from the untouched content.
            TempFolder folder;
            const auto file = folder.Path() / "hand.ini";
            WriteFile(file, content);
            std::vector<std::string> before;
            for (const auto& [s, k] : names) {
                before.push_back(GetProfileString(file, s, k, "DEF"));
            }
            ASSERT_TRUE(WriteProfileString(file, section, key, "written"));
            for (std::size_t i = 0; i < std::size(names); ++i) {
                const auto& [s, k] = names[i];
                // The pairs are all distinct, so exactly one entry expects "written" and every
                // other one must read as it did before.
                const std::string expected = s == section && k == key ? "written" : before[i];
                EXPECT_EQ(GetProfileString(file, s, k, "DEF"), expected)
                    << "[" << s << "] " << k << " after writing [" << section << "] " << key
                    << " into " << ::testing::PrintToString(content);
            }
        }
    }
}

TEST(ProfileFile, ConcurrentReaderNeverSeesHalfAFile) {
    TempFolder folder;
    const auto file = folder.Path() / "atomic.ini";
    // A file of many keys, each rewritten with the round number: a reader must always find the
    // last key, which a half-written file would lack.
    for (int k = 0; k < 200; ++k) {
        // 200 keys make the file long enough that a write takes more than one step; K199 is last.
        ASSERT_TRUE(WriteProfileString(file, "S", "K" + std::to_string(k), "0"));
    }
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            // An empty result means K199 was missing, as it would be in a file read halfway
            // through its writing.
            if (GetProfileString(file, "S", "K199", "").empty()) {
                torn.fetch_add(1);
            }
        }
    });
    for (int round = 1; round <= 200; ++round) {
        // round % 200 covers K1 to K199 and ends with K0 at round 200, so K199 is rewritten during
        // the run.
        ASSERT_TRUE(WriteProfileString(file, "S", "K" + std::to_string(round % 200),
                                       std::to_string(round)));
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // No temporary files left behind.
    int entries = 0;
    // The directory must hold only atomic.ini, so no temporary file of any write may remain.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.Path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// Two threads write different sections of one file; a write that started from the file as it was
// before the other thread's write would drop that thread's key.
TEST(ProfileFile, ConcurrentWritersLoseNoKey) {
    TempFolder folder;
    const auto file = folder.Path() / "writers.ini";
    std::thread a([&] {
        for (int i = 0; i < 50; ++i) {
            // The return values are not checked here; the reads at the end catch any write that
            // failed or was lost.
            WriteProfileString(file, "A", "K" + std::to_string(i), "a");
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 50; ++i) {
            WriteProfileString(file, "B", "K" + std::to_string(i), "b");
        }
    });
    a.join();
    b.join();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(GetProfileString(file, "A", "K" + std::to_string(i), ""), "a");
        EXPECT_EQ(GetProfileString(file, "B", "K" + std::to_string(i), ""), "b");
    }
}

}  // namespace
