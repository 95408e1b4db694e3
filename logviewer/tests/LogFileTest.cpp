#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>
#include <future>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Logging/LocalLog.h"
#include "Logging/LogFile.h"
#include "Logging/TextModeReader.h"
#include "RingEntries.h"
#include "SlotRing.h"
#include "testsupport/FileBytes.h"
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

// The log folder is the group's: a FIFO any member leaves at a log's name must not hold up the
// load (nor a device hand it endless bytes). Only a regular file is read.
TEST_F(LogFile, FifoOrDeviceAtTheLogsNameFailsAtOnce) {
    const auto fifo = folder_.Path() / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero")}) {
        LocalLog log(4, 10);
        log.Append("kept");
        auto load = std::async(std::launch::async, [&] { return LoadLogFile(log, path); });
        if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Let the blocked open go (a writer comes and goes), then report it.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                ::close(writer);
            }
            load.wait();
            FAIL() << "the load of " << path << " waited";
        }
        EXPECT_FALSE(load.get()) << path;
        EXPECT_EQ(ReadAll(log), std::vector<std::string>{"kept"}) << path;
        TextModeReader reader;
        EXPECT_FALSE(reader.Open(path));
        EXPECT_EQ(errno, EINVAL);
    }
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

// Everything a caller can see of a ring: the header, each entry, a walk over every slot and on
// past the end, and the bytes SaveToFile writes.
struct RingView {
    LogBufferHeader header;
    std::vector<std::string> entries;
    std::vector<std::string> walk;
    std::string saved;
};

RingView See(LogBuffer& ring, const std::filesystem::path& saveTo) {
    RingView view;
    view.header = ring.Header();
    view.entries = ReadAll(ring);
    for (int i = 0; i < ring.Capacity() + 2; ++i) {
        view.walk.push_back(i == 0 ? ring.First() : ring.Next());
    }
    EXPECT_TRUE(ring.SaveToFile(saveTo));
    view.saved = FileBytes(saveTo);
    return view;
}

void ExpectSameRing(LogBuffer& packed, LogBuffer& rules, const std::filesystem::path& folder,
                    const std::string& what) {
    const RingView a = See(packed, folder / "packed.saved");
    const RingView b = See(rules, folder / "rules.saved");
    EXPECT_EQ(a.header.totalSize, b.header.totalSize) << what;
    EXPECT_EQ(a.header.slotSize, b.header.slotSize) << what;
    EXPECT_EQ(a.header.capacity, b.header.capacity) << what;
    EXPECT_EQ(a.header.count, b.header.count) << what;
    EXPECT_EQ(a.header.oldest, b.header.oldest) << what;
    EXPECT_EQ(a.header.newest, b.header.newest) << what;
    EXPECT_EQ(a.entries, b.entries) << what;
    EXPECT_EQ(a.walk, b.walk) << what;
    EXPECT_EQ(a.saved, b.saved) << what;
}

// Lines of every kind, from a fixed seed: lengths from 0 to past the chunk limit, spaces, tabs,
// lone CRs and NULs, CR LF and LF line ends, and no line end at the very end.
std::string MixedLines(int count, unsigned seed) {
    std::mt19937 random(seed);
    const std::string alphabet = "abcXYZ0123:. \t\r";
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        const int kind = static_cast<int>(random() % 10);
        const std::size_t length = kind == 0   ? random() % 2100
                                   : kind == 1 ? 1020 + random() % 8
                                               : random() % 90;
        for (std::size_t j = 0; j < length; ++j) {
            bytes += random() % 200 == 0 ? '\0' : alphabet[random() % alphabet.size()];
        }
        if (i + 1 < count) {
            bytes += random() % 2 == 0 ? "\r\n" : "\n";
        }
    }
    return bytes;
}

struct RulesCase {
    const char* what;
    std::string bytes;
};

void PrintTo(const RulesCase& c, std::ostream* out) {
    *out << c.what;
}

class PackedAgainstRules : public LogFile, public ::testing::WithParamInterface<RulesCase> {};

// The packed ring a load leaves is, in all a caller sees, the ring of N slots of L bytes the
// rules describe.
TEST_P(PackedAgainstRules, LoadedRingIsTheRingOfTheRules) {
    const RulesCase& c = GetParam();
    const auto path = Write(c.bytes);
    LocalLog packed;
    ASSERT_TRUE(LoadLogFile(packed, path)) << c.what;
    const std::unique_ptr<SlotRing> rules = LoadByTheRules(path);
    ASSERT_NE(rules, nullptr) << c.what;
    ExpectSameRing(packed, rules->Ring(), folder_.Path(), c.what);
    // The grid's reading in place gives the same texts.
    const std::vector<std::string> entries = ReadAll(rules->Ring());
    for (int i = 0; i < packed.Count(); ++i) {
        EXPECT_EQ(packed.EntryAt(i), entries[static_cast<std::size_t>(i)]) << c.what << " " << i;
    }
    // Appending to the loaded ring wraps as in the ring of the rules.
    for (const std::string& text :
         {std::string("appended"), std::string(2000, 'w'), std::string("x\0y", 3)}) {
        packed.Append(text);
        rules->Ring().Append(text);
    }
    ExpectSameRing(packed, rules->Ring(), folder_.Path(), std::string(c.what) + ", appended");
}

// A read of at most `most` bytes at a time.
TextModeReader::ReadFunction ReadsOfAtMost(std::size_t most) {
    return [most](int fd, void* buffer, std::size_t size) {
        return ::read(fd, buffer, std::min(size, most));
    };
}

// Whatever the size of the reads, and wherever they end (in a CR LF, right after a CR, at the
// chunk limit, in a NUL's chunk), the load gives the same ring.
TEST_P(PackedAgainstRules, ReadSizesDoNotChangeTheRing) {
    const RulesCase& c = GetParam();
    const auto path = Write(c.bytes);
    const std::unique_ptr<SlotRing> rules = LoadByTheRules(path);
    ASSERT_NE(rules, nullptr) << c.what;
    for (const std::size_t most : {1U, 2U, 3U, 7U, 64U, 1023U, 1024U, 1025U, 4099U}) {
        if (most < 64 && c.bytes.size() > 20000) {
            continue;  // byte by byte only for the small files
        }
        const std::string what = std::string(c.what) + ", reads of " + std::to_string(most);
        LogFileLoad load;
        load.SetReadFunction(ReadsOfAtMost(most));
        LocalLog packed;
        ASSERT_TRUE(LoadLogFile(packed, path, load)) << what;
        ExpectSameRing(packed, rules->Ring(), folder_.Path(), what);
    }
}

std::string Lines(int count, std::size_t length, const char* end) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        std::string line = "12:00:00." + std::to_string(i) + " " + std::to_string(i % 4) + " ";
        line.resize(std::max(length, line.size()), static_cast<char>('a' + i % 26));
        bytes += line + end;
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PackedAgainstRules,
    ::testing::Values(
        RulesCase{"empty file", ""}, RulesCase{"one line without end", "12:00 1 only"},
        RulesCase{"LF", "12:00 1 ab\n12:00 2 abcd\n"},
        RulesCase{"CR LF", "12:00 1 ab\r\n12:00 2 abcd\r\n"},
        RulesCase{"several longest lines", "aaaa\nbbbb\ncc\ndddd\n"},
        RulesCase{"longest line last without end", "ab\ncd\nefg"},
        RulesCase{"only line ends", "\n\n\r\n\n"},
        RulesCase{"only NULs", std::string("\0\n\0\0\n", 5)},
        RulesCase{"NUL makes a long chunk short",
                  std::string("ab\0") + std::string(50, 'x') + "\nlonger line\n"},
        RulesCase{"1500-character line", std::string(1500, 'x') + "\n"},
        RulesCase{"1023 characters then CR LF", std::string(1023, 'z') + "\r\n"},
        RulesCase{"CR LF at the chunk limit", std::string(1022, 'y') + "\r\nq\n"},
        RulesCase{"long line among short ones", Lines(500, 40, "\r\n") + std::string(1000, 'L') +
                                                    "\r\n" + Lines(500, 40, "\r\n")},
        RulesCase{"timestamps only, the longest cut to two characters", "ab\ncd\nx\n"},
        RulesCase{"many lines", Lines(5000, 60, "\n")}, RulesCase{"mixed", MixedLines(3000, 7)},
        RulesCase{"mixed, another seed", MixedLines(3000, 8)}));

TEST_F(LogFile, LongLineAmongManyShortOnesTakesItsOwnBytesOnly) {
    // 20,000 lines of 40 characters and, in the middle, one of 1,000: a ring of N slots of L bytes
    // would take 20,001 x 1,001 bytes, about 20 MB, for 800 KB of text.
    const int half = 10000;
    const std::string shortLines = Lines(half, 40, "\r\n");
    const std::string longLine(1000, 'L');
    const auto plainPath = Write(shortLines + Lines(1, 40, "\r\n") + shortLines, "plain.log");
    const auto longPath = Write(shortLines + longLine + "\r\n" + shortLines, "long.log");
    LocalLog plain;
    LocalLog withLong;
    ASSERT_TRUE(LoadLogFile(plain, plainPath));
    ASSERT_TRUE(LoadLogFile(withLong, longPath));
    const int n = 2 * half + 1;
    ASSERT_EQ(withLong.Count(), n);
    ASSERT_EQ(withLong.SlotSize(), 1001);
    // What is held: every short line with its line end, the long one without (it is the longest).
    EXPECT_EQ(withLong.EntryAt(half), longLine);
    EXPECT_EQ(withLong.EntryAt(0), shortLines.substr(0, 40) + "\n");
    // In the plain file every line is a longest one and loses its line end.
    EXPECT_EQ(withLong.EntryAt(n - 1), std::string(plain.EntryAt(n - 1)) + "\n");
    // The memory: the texts as read (CR LF read as LF) and a 4-byte offset per entry, nothing for
    // the slots' room; the long line costs its 960 characters more and no more.
    const std::size_t textBytes = FileBytes(longPath).size() - static_cast<std::size_t>(n);
    EXPECT_EQ(withLong.StorageBytes(), textBytes + 4 * static_cast<std::size_t>(n));
    EXPECT_EQ(withLong.StorageBytes() - plain.StorageBytes(), longLine.size() - 40);
    EXPECT_LT(withLong.StorageBytes() * 20, static_cast<std::size_t>(withLong.Capacity()) *
                                                static_cast<std::size_t>(withLong.SlotSize()));
}

// Fails the Nth read of the file, for N = 1, 2, ... until the load gets through: a load that
// fails leaves the ring as it was, and the load that gets through has every entry.
TEST_F(LogFile, ReadFailingAtAnyPointLeavesTheRingAsItWas) {
    const auto path = Write(Lines(2000, 30, "\r\n"));
    const std::unique_ptr<SlotRing> rules = LoadByTheRules(path);
    ASSERT_NE(rules, nullptr);
    const std::vector<std::string> expected = ReadAll(rules->Ring());
    int failAt = 1;
    for (; failAt < 100; ++failAt) {
        LocalLog log(4, 10);
        log.Append("kept");
        LogFileLoad load;
        int reads = 0;
        load.SetReadFunction([&](int fd, void* buffer, std::size_t size) -> ssize_t {
            if (++reads == failAt) {
                errno = EIO;
                return -1;
            }
            return ::read(fd, buffer, std::min<std::size_t>(size, 4096));  // many reads
        });
        if (!LoadLogFile(log, path, load)) {
            EXPECT_EQ(log.Capacity(), 4) << "read " << failAt;
            EXPECT_EQ(ReadAll(log), std::vector<std::string>{"kept"}) << "read " << failAt;
            continue;
        }
        EXPECT_EQ(ReadAll(log), expected);
        break;
    }
    EXPECT_GT(failAt, 15);  // 60 KB in 4 KB reads: a failure at each of them was tried
    EXPECT_LT(failAt, 100);
}

// Lines the writer adds while the file is being read, past the room taken for its size at the
// start, are read as if they had been there.
TEST_F(LogFile, FileGrowingWhileReadIsReadToItsNewEnd) {
    const auto path = Write(Lines(2000, 30, "\r\n"));
    const std::string more = Lines(3000, 50, "\n") + "no line end";
    LogFileLoad load;
    int reads = 0;
    load.SetReadFunction([&](int fd, void* buffer, std::size_t size) {
        if (++reads == 2) {
            std::ofstream(path, std::ios::binary | std::ios::app) << more;
        }
        return ::read(fd, buffer, std::min<std::size_t>(size, 4096));
    });
    LocalLog packed;
    ASSERT_TRUE(LoadLogFile(packed, path, load));
    const std::unique_ptr<SlotRing> rules = LoadByTheRules(path);
    ASSERT_NE(rules, nullptr);
    ExpectSameRing(packed, rules->Ring(), folder_.Path(), "grown");
    EXPECT_EQ(packed.Count(), 5001);
}

TEST_F(LogFile, MoreChunksThanARingHoldsKeepsTheNewest) {
    const auto path = Write("1\n22\n333\n4444\n55555\n666666\n7\n88\n999\nAAAA\nBBBBB\nC\n");
    LogFileLoad load(5);
    LocalLog log;
    ASSERT_TRUE(LoadLogFile(log, path, load));
    const std::unique_ptr<SlotRing> rules = LoadByTheRules(path, 5);
    ASSERT_NE(rules, nullptr);
    ExpectSameRing(log, rules->Ring(), folder_.Path(), "five of twelve");
    EXPECT_EQ(ReadAll(log),
              (std::vector<std::string>{"88\n", "999\n", "AAAA\n", "BBBBB\n", "C\n"}));
}

}  // namespace

namespace {

struct GrowthCase {
    const char* what;
    std::string bytes;                 // the file when the load reaches its end
    std::vector<std::string> growth;   // what the writer adds, a read of the load after each
    std::vector<std::string> entries;  // the ring at the end of the load
};

void PrintTo(const GrowthCase& c, std::ostream* out) {
    *out << c.what;
}

// 59 characters and a line end: the longest line, so it loses its line end and every other
// keeps all it has.
const std::string kLongLine = "12:00:00.000 1 the first line, longer than the others......\n";
const std::string kLongKept = kLongLine.substr(0, kLongLine.size() - 1);

class LineCompletedDuringTheLoad : public LogFile,
                                   public ::testing::WithParamInterface<GrowthCase> {};

}  // namespace

// A writer in the middle of the last line when the load reaches the end of the file: what it
// writes next completes that entry, as one read of the whole file would cut it, instead of
// starting an entry of its own (" of a line", whose two-character timestamp would end the fill).
TEST_P(LineCompletedDuringTheLoad, StaysOneEntry) {
    const GrowthCase& c = GetParam();
    const auto path = Write(c.bytes);
    LogFileLoad load;
    LocalLog log;
    ASSERT_TRUE(load.Start(path));
    // To the end of the file and the ring's geometry, then one read at a time.
    ASSERT_EQ(load.Run(log, [](unsigned chunks) { return chunks == 0; }),
              LogFileLoad::Result::kRunning);
    ASSERT_TRUE(load.RingReplaced());
    LogFileLoad::Result result = LogFileLoad::Result::kRunning;
    for (const std::string& more : c.growth) {
        ASSERT_EQ(result, LogFileLoad::Result::kRunning) << c.what;
        std::ofstream(path, std::ios::binary | std::ios::app) << more;
        result = load.Run(log, [](unsigned chunks) { return chunks > 0; });
    }
    while (result == LogFileLoad::Result::kRunning) {
        result = load.Run(log, [](unsigned) { return false; });
    }
    EXPECT_EQ(result, LogFileLoad::Result::kDone) << c.what;
    EXPECT_EQ(ReadAll(log), c.entries) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Growths, LineCompletedDuringTheLoad,
    ::testing::Values(GrowthCase{"completed",
                                 kLongLine + "12:00:00.001 2 half",
                                 {" of a line\n12:00:00.002 3 next\n"},
                                 {"12:00:00.001 2 half of a line\n", "12:00:00.002 3 next\n"}},
                      GrowthCase{"CR LF split by the end",
                                 kLongLine + "12:00:00.001 2 cr\r",
                                 {"\n12:00:00.002 3 next\r\n"},
                                 {"12:00:00.001 2 cr\n", "12:00:00.002 3 next\n"}},
                      GrowthCase{"a lone CR stays",
                                 kLongLine + "12:00:00.001 2 lone\r",
                                 {"x\n"},
                                 {kLongKept, "12:00:00.001 2 lone\rx\n"}},
                      GrowthCase{"in two reads",
                                 kLongLine + "12:00:00.001 2 half",
                                 {" of a line\n12:00:00.002 3 ne", "xt\n"},
                                 {"12:00:00.001 2 half of a line\n", "12:00:00.002 3 next\n"}},
                      GrowthCase{"past the chunk limit",
                                 kLongLine + std::string(1000, 'x'),
                                 {std::string(100, 'y') + "\n"},
                                 // N = 2, L = 1000: the line's first 1023 characters are one chunk,
                                 // kept to 999, and the rest another
                                 {std::string(999, 'x'), std::string(77, 'y') + "\n"}},
                      GrowthCase{"never completed",
                                 kLongLine + "12:00:00.001 2 half",
                                 {},
                                 {kLongKept, "12:00:00.001 2 half"}}),
    [](const ::testing::TestParamInfo<GrowthCase>& param) {
        std::string name = param.param.what;
        for (char& ch : name) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

namespace {

// How a log file changes between a read of it and the next refresh.
enum class Change {
    kAppend,           // bytes added at its end
    kReplaceByRename,  // another file renamed over it
    kRotate,           // moved away, a new one made under its name
    kRewriteInPlace,   // truncated and written again, same inode
};

struct ChangeCase {
    const char* what;
    std::string before;
    Change change;
    std::string after;  // the bytes added, or the new file's bytes
    bool readsGrowth;   // whether only what it gained can be read
    int maxEntries = INT_MAX;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.what;
}

class GrowthAgainstWholeRead : public LogFile, public ::testing::WithParamInterface<ChangeCase> {
protected:
    void Change(const std::filesystem::path& path, const ChangeCase& c) {
        switch (c.change) {
            case Change::kAppend:
                std::ofstream(path, std::ios::binary | std::ios::app) << c.after;
                break;
            case Change::kReplaceByRename: {
                const auto other = Write(c.after, "other.log");
                std::filesystem::rename(other, path);
                break;
            }
            case Change::kRotate:
                std::filesystem::rename(path, folder_.Path() / "test.log.1");
                Write(c.after);
                break;
            case Change::kRewriteInPlace:
                std::ofstream(path, std::ios::binary | std::ios::trunc) << c.after;
                break;
        }
    }
};

// A refresh that reads only what the file gained leaves, in all a caller sees, the ring a whole
// read of the file gives; where the file did not only grow, the read of what it gained does not
// start and the whole file is read.
TEST_P(GrowthAgainstWholeRead, LeavesTheRingOfAWholeRead) {
    const ChangeCase& c = GetParam();
    const auto path = Write(c.before);
    for (const std::size_t most : {std::size_t{1} << 20, std::size_t{7}}) {
        const std::string what = c.what + std::string(", reads of ") + std::to_string(most);
        Write(c.before);
        std::filesystem::remove(folder_.Path() / "test.log.1");
        LogFileLoad load(c.maxEntries);
        load.SetReadFunction(ReadsOfAtMost(most));
        LocalLog log;
        ASSERT_TRUE(LoadLogFile(log, path, load)) << what;
        const LogFileEnd end = load.End();
        ASSERT_TRUE(end.valid && end.exact) << what;
        Change(path, c);

        LogFileGrowth growth;
        growth.SetReadFunction(ReadsOfAtMost(most));
        ASSERT_EQ(growth.Start(path, end), c.readsGrowth) << what;
        if (!c.readsGrowth) {
            continue;
        }
        LogFileGrowth::Result result;
        do {
            result = growth.Run([](unsigned) { return true; });  // a piece per few chunks
        } while (result == LogFileGrowth::Result::kRunning);
        ASSERT_EQ(result, LogFileGrowth::Result::kDone) << what;
        growth.ApplyTo(log, c.maxEntries);

        const std::unique_ptr<SlotRing> rules = LoadByTheRules(path, c.maxEntries);
        ASSERT_NE(rules, nullptr) << what;
        ExpectSameRing(log, rules->Ring(), folder_.Path(), what);
        const std::vector<std::string> entries = ReadAll(rules->Ring());
        for (int i = 0; i < log.Count(); ++i) {
            EXPECT_EQ(log.EntryAt(i), entries[static_cast<std::size_t>(i)]) << what << " " << i;
        }
        // Where it ended is where a whole read ends: the next growth goes on from there.
        LogFileLoad whole(c.maxEntries);
        LocalLog wholeLog;
        ASSERT_TRUE(LoadLogFile(wholeLog, path, whole)) << what;
        EXPECT_EQ(growth.End().size, whole.End().size) << what;
        EXPECT_EQ(growth.End().lastBytes, whole.End().lastBytes) << what;
        EXPECT_EQ(growth.End().openChunk, whole.End().openChunk) << what;
        EXPECT_EQ(growth.End().chunks, whole.End().chunks) << what;
        EXPECT_EQ(growth.End().longest, whole.End().longest) << what;
    }
}

const std::string kTen = Lines(10, 30, "\n");

INSTANTIATE_TEST_SUITE_P(
    Files, GrowthAgainstWholeRead,
    ::testing::Values(
        ChangeCase{"lines added", kTen, Change::kAppend, Lines(5, 20, "\r\n"), true},
        ChangeCase{"nothing added", kTen, Change::kAppend, "", true},
        ChangeCase{"a partial last line completed", kTen + "12:00:01.000 2 half", Change::kAppend,
                   " of it\n12:00:01.001 3 next\n", true},
        ChangeCase{"a partial timestamp completed", kTen + "12", Change::kAppend,
                   ":00:01.000 2 whole\n", true},
        ChangeCase{"a CR at the end, its LF added", kTen + "12:00:01.000 2 cr\r", Change::kAppend,
                   "\n12:00:01.001 3 next\n", true},
        ChangeCase{"a full chunk ending in CR, its LF added", kTen + std::string(1022, 'c') + "\r",
                   Change::kAppend, "\nafter\n", true},
        ChangeCase{"a line longer than all before", kTen, Change::kAppend,
                   "12:00:01.000 3 " + std::string(200, 'L') + "\n", true},
        ChangeCase{"the longest line loses its end no more", Lines(3, 40, "\n"), Change::kAppend,
                   "x" + std::string(60, 'y') + "\n", true},
        ChangeCase{"a line past the chunk limit", kTen + std::string(900, 'p'), Change::kAppend,
                   std::string(300, 'q') + "\n", true},
        ChangeCase{"NULs in what was added", kTen, Change::kAppend,
                   std::string("12:00:01.000 1 a\0b\n", 19) + "12:00:01.001 2 c\n", true},
        ChangeCase{"mixed lines added to mixed lines", MixedLines(300, 7), Change::kAppend,
                   "\n" + MixedLines(200, 8), true},
        ChangeCase{"an empty file that grew", "", Change::kAppend, kTen, true},
        ChangeCase{"growth that wraps the ring", kTen, Change::kAppend, Lines(7, 25, "\n"), true,
                   12},
        ChangeCase{"growth into a ring that had wrapped", Lines(20, 30, "\n"), Change::kAppend,
                   Lines(3, 50, "\n"), true, 12},
        ChangeCase{"replaced by a shorter file", kTen, Change::kReplaceByRename, Lines(3, 30, "\n"),
                   false},
        ChangeCase{"replaced by a longer, different file", kTen, Change::kReplaceByRename,
                   Lines(30, 31, "\n"), false},
        ChangeCase{"replaced by the same bytes and more", kTen, Change::kReplaceByRename,
                   kTen + Lines(2, 30, "\n"), false},
        ChangeCase{"rotated to a new file under the same name", kTen, Change::kRotate,
                   kTen + "more\n", false},
        ChangeCase{"truncated and rewritten, longer", kTen, Change::kRewriteInPlace,
                   Lines(12, 29, "\n"), false},
        ChangeCase{"truncated and rewritten, shorter", kTen, Change::kRewriteInPlace,
                   Lines(2, 30, "\n"), false},
        ChangeCase{"truncated and rewritten with other last bytes", kTen, Change::kRewriteInPlace,
                   kTen.substr(0, kTen.size() - 2) + "Z\nmore\n", false}),
    [](const ::testing::TestParamInfo<ChangeCase>& param) {
        std::string name = param.param.what;
        for (char& ch : name) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

// A ring the file grew into while it was loaded (a second pass over a grown file keeps the
// newest N) is not what one read of the file gives: what the file gains next is read with it.
TEST_F(LogFile, RingTheFileGrewIntoWhileLoadingIsNotContinued) {
    const auto path = Write(kTen);
    LogFileLoad load;
    LocalLog log;
    ASSERT_TRUE(load.Start(path));
    bool appended = false;
    LogFileLoad::Result result;
    do {
        result = load.Run(log, [&](unsigned chunks) {
            if (chunks == 0 && !appended) {
                // The end reached, the ring made: the file grows before the load goes on.
                std::ofstream(path, std::ios::binary | std::ios::app) << "12:00:02.000 1 late\n";
                appended = true;
                return true;
            }
            return false;
        });
    } while (result == LogFileLoad::Result::kRunning);
    ASSERT_EQ(result, LogFileLoad::Result::kDone);
    EXPECT_FALSE(load.End().exact);
    LogFileGrowth growth;
    EXPECT_FALSE(growth.Start(path, load.End()));
}

}  // namespace
