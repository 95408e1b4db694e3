#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "Logging/LocalLog.h"
#include "Logging/LogFile.h"
#include "Logging/TextModeReader.h"
#include "RingEntries.h"
#include "testsupport/TempFolder.h"

using namespace scentra;

namespace {

class LogFile : public ::testing::Test {
protected:
    std::filesystem::path Write(const std::string& bytes, const char* name = "test.log") {
        const auto path = folder_.Path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    TempFolder folder_;
};

struct LoadCase {
    const char* what;
    std::string bytes;
    int slotSize;
    std::vector<std::string> entries;
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.what;
}

class LoadLogFileCases : public LogFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadLogFileCases, GivesNSlotsOfTheLongestChunk) {
    const LoadCase& c = GetParam();
    LocalLog log;
    ASSERT_TRUE(LoadLogFile(log, Write(c.bytes))) << c.what;
    EXPECT_EQ(log.Capacity(), static_cast<int>(c.entries.size())) << c.what;
    EXPECT_EQ(log.SlotSize(), c.slotSize) << c.what;
    EXPECT_EQ(ReadAll(log), c.entries) << c.what;
}

const std::string k1500(1500, 'x');
const std::string k1022(1022, 'y');
const std::string k1023(1023, 'z');

INSTANTIATE_TEST_SUITE_P(
    Files, LoadLogFileCases,
    ::testing::Values(
        // the longest line loses its last character (its newline); the others keep theirs
        LoadCase{"LF", "12:00 1 ab\n12:00 2 abcd\n", 13, {"12:00 1 ab\n", "12:00 2 abcd"}},
        LoadCase{"CR LF reads as LF",
                 "12:00 1 ab\r\n12:00 2 abcd\r\n",
                 13,
                 {"12:00 1 ab\n", "12:00 2 abcd"}},
        LoadCase{"last line without newline", "aaaa\nbb", 5, {"aaaa", "bb"}},
        LoadCase{"lone CR kept, CR CR LF keeps one", "a\rb\nc\r\r\n", 4, {"a\rb", "c\r\n"}},
        LoadCase{"empty lines", "\n\nabc\n", 4, {"\n", "\n", "abc"}},
        LoadCase{"1500-character line",
                 k1500 + "\n",
                 1023,
                 {std::string(1022, 'x'), std::string(477, 'x') + "\n"}},
        LoadCase{"CR LF right at the chunk limit is one character",
                 k1022 + "\r\nq\n",
                 1023,
                 {std::string(1022, 'y'), "q\n"}},
        LoadCase{
            "1023 characters then CR LF", k1023 + "\r\n", 1023, {std::string(1022, 'z'), "\n"}},
        LoadCase{"NUL ends the entry text", std::string("ab\0cd\nxyz\n", 10), 4, {"ab", "xyz"}},
        // chunks of nothing but NULs still get a slot each, for their empty texts
        LoadCase{"only NULs", std::string("\0\n\0\0\n", 5), 1, {"", ""}}));

TEST_F(LogFile, EmptyFileGivesAnEmptyRing) {
    LocalLog log;
    log.Append("old");
    ASSERT_TRUE(LoadLogFile(log, Write("")));
    EXPECT_EQ(log.Capacity(), 0);
    EXPECT_EQ(log.Count(), 0);
}

TEST_F(LogFile, UnreadableFileLeavesTheRingAsItWas) {
    LocalLog log(4, 10);
    log.Append("kept");
    EXPECT_FALSE(LoadLogFile(log, folder_.Path() / "missing.log"));
    EXPECT_FALSE(LoadLogFile(log, folder_.Path()));  // a folder opens but cannot be read
    EXPECT_EQ(log.Capacity(), 4);
    EXPECT_EQ(ReadAll(log), std::vector<std::string>{"kept"});
}

TEST_F(LogFile, EveryLoadStartsAfresh) {
    LocalLog log;
    ASSERT_TRUE(LoadLogFile(log, Write("a 1 x\nb 2 y\nc 3 z\n", "three.log")));
    ASSERT_TRUE(LoadLogFile(log, Write("d 1 w\n", "one.log")));
    EXPECT_EQ(ReadAll(log), std::vector<std::string>{"d 1 w"});
}

TEST_F(LogFile, SavedSnapshotReadsBackAsTheSameEntries) {
    // A live snapshot holds entries without line ends; saved, it is a CR LF file like the
    // control's, and loading that file gives the entries back.
    LocalLog live(3, 40);
    for (const char* text :
         {"12:00:00.001 1 Started", "12:00:00.002 2 Feeder ready", "12:00:00.003 3 Pocket 1"}) {
        live.Append(text);
    }
    const auto path = folder_.Path() / "saved.log";
    ASSERT_TRUE(live.SaveToFile(path));
    LocalLog loaded;
    ASSERT_TRUE(LoadLogFile(loaded, path));
    EXPECT_EQ(ReadAll(loaded),
              (std::vector<std::string>{"12:00:00.001 1 Started\n", "12:00:00.002 2 Feeder ready",
                                        "12:00:00.003 3 Pocket 1\n"}));
}

// The chunks must not depend on where the reads of the file happen to end.
TEST_F(LogFile, ChunksDoNotDependOnReadBoundaries) {
    const std::string bytes = "ab\r\ncd\r\r\n\r\n\rx\r" + std::string(9, 'k') + "\r\nend";
    const auto path = Write(bytes);
    std::vector<std::string> reference;
    {
        TextModeReader reader(4096);
        ASSERT_TRUE(reader.Open(path));
        std::string_view chunk;
        while (reader.Next(5, chunk)) {
            reference.emplace_back(chunk);
        }
    }
    EXPECT_EQ(reference, (std::vector<std::string>{"ab\n", "cd\r\n", "\n", "\rx\rkk", "kkkkk",
                                                   "kk\n", "end"}));
    for (std::size_t size = 2; size < 12; ++size) {
        TextModeReader reader(size);
        ASSERT_TRUE(reader.Open(path));
        std::vector<std::string> chunks;
        std::string_view chunk;
        while (reader.Next(5, chunk)) {
            chunks.emplace_back(chunk);
        }
        EXPECT_EQ(chunks, reference) << "buffer " << size;
    }
}

// Taking the chunks that lie in the buffer a few at a time gives what Next gives one by one: lines
// of every length around the 64-byte steps of the search and the chunk limit, CR LF, lone CRs
// and NULs, whatever the size of the reads.
TEST_F(LogFile, BufferedChunksAreTheChunksOfNext) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        std::string line(static_cast<std::size_t>(i % 151), static_cast<char>('a' + i % 26));
        if (i % 7 == 3 && !line.empty()) {
            line[line.size() / 2] = '\r';
        }
        if (i % 11 == 5 && !line.empty()) {
            line[0] = '\0';
        }
        bytes += line + (i % 2 == 0 ? "\r\n" : "\n");
    }
    bytes += std::string(2100, 'L') + "\r\n" + std::string(1022, 'M') + "\r\nlast\r";
    const auto path = Write(bytes);
    for (const std::size_t maxChars : {std::size_t{1023}, std::size_t{40}}) {
        std::vector<std::string> reference;
        {
            TextModeReader reader;
            ASSERT_TRUE(reader.Open(path));
            std::string_view chunk;
            while (reader.Next(maxChars, chunk)) {
                reference.emplace_back(chunk);
            }
        }
        for (const std::size_t size : {2U, 63U, 64U, 65U, 100U, 1000U, 4096U, 1U << 18}) {
            TextModeReader reader(size);
            ASSERT_TRUE(reader.Open(path));
            std::vector<std::string> chunks;
            std::string_view got[5];
            for (;;) {
                std::size_t n = reader.Buffered(maxChars, got, std::size(got));
                if (n == 0 && reader.Next(maxChars, got[0])) {
                    n = 1;
                }
                if (n == 0) {
                    break;
                }
                chunks.insert(chunks.end(), got, got + n);
            }
            EXPECT_EQ(chunks, reference) << "max " << maxChars << ", buffer " << size;
        }
    }
}

}  // namespace
