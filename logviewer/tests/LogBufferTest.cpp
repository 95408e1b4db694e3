#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Logging/LocalLog.h"
#include "Logging/LogBuffer.h"
#include "Logging/PackedEntries.h"
#include "RingEntries.h"
#include "SlotRing.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

using namespace scentra;

namespace {

// A block of exactly `size` bytes on the heap, so the address sanitizer sees any read past it.
struct RawBlock {
    explicit RawBlock(std::size_t length) : bytes(new std::byte[length]()), size(length) {}
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size;
};

TEST(LocalLog, FullRingOverwritesTheOldest) {
    LocalLog ring(3, 8);
    for (const char* text : {"A", "B", "C", "D"}) {
        ASSERT_TRUE(ring.Append(text));
    }
    const LogBufferHeader h = ring.Header();
    EXPECT_EQ(h.count, 3);
    EXPECT_EQ(h.oldest, 1);
    EXPECT_EQ(h.newest, 0);
    EXPECT_EQ(ReadAll(ring), (std::vector<std::string>{"B", "C", "D"}));
    // First and Next walk slots: after the newest comes the slot after it.
    EXPECT_EQ(ring.Next(), "B");
}

TEST(LocalLog, NeverWrappedRingReadsEmptySlotsPastTheEnd) {
    LocalLog ring(4, 8);
    ring.Append("one");
    EXPECT_EQ(ring.First(), "one");
    EXPECT_EQ(ring.Next(), "");
}

TEST(LogBuffer, AppendCutsLongTextAndClearsTheRestOfTheSlot) {
    struct Case {
        std::string text;
        std::string stored;
    };
    for (const Case& c : {Case{"abcdef", "abcd"}, Case{"abcde", "abcd"}, Case{"abcd", "abcd"},
                          Case{"ab", "ab"}, Case{"", ""}, Case{std::string("a\0bc", 4), "a"}}) {
        alignas(4) std::byte block[24 + 5];
        LogBuffer ring;
        ASSERT_TRUE(ring.Init(block, sizeof block, 1, 5));
        ring.Append("zzzzzzzz");  // the slot held something longer before
        ring.Append(c.text);
        EXPECT_EQ(ring.First(), c.stored) << c.text;
        // Bytes past the text are NULs, so a reader never sees a stale tail.
        for (std::size_t i = c.stored.size(); i < 5; ++i) {
            EXPECT_EQ(block[24 + i], std::byte{0}) << c.text << " byte " << i;
        }
    }
}

TEST(LogBuffer, HeaderBytesAreLittleEndianInPlace) {
    alignas(4) std::byte block[24 + 2 * 4];
    LogBuffer ring;
    ASSERT_TRUE(ring.Init(block, sizeof block, 2, 4));
    ring.Append("xyz");
    ring.Append("hello");  // cut to "hel"
    const unsigned char expected[] = {32, 0, 0, 0, 4, 0, 0, 0, 2,   0,   0,   0, 2,   0,   0,   0,
                                      0,  0, 0, 0, 1, 0, 0, 0, 'x', 'y', 'z', 0, 'h', 'e', 'l', 0};
    EXPECT_EQ(std::memcmp(block, expected, sizeof expected), 0);
    ring.Append("q");  // overwrites slot 0; the rest of the slot is zeroed
    const unsigned char slot0[] = {'q', 0, 0, 0};
    EXPECT_EQ(std::memcmp(block + 24, slot0, 4), 0);
    EXPECT_EQ(ring.Header().oldest, 1);
    EXPECT_EQ(ring.Header().newest, 0);
    // Reset empties the ring without touching the geometry.
    ASSERT_TRUE(ring.Reset());
    const LogBufferHeader h = LogBuffer::ReadHeader(block);
    EXPECT_EQ(h.totalSize, 32);
    EXPECT_EQ(h.capacity, 2);
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.oldest, 0);
    EXPECT_EQ(h.newest, -1);
    EXPECT_EQ(block[24], std::byte{0});
}

TEST(LogBuffer, WithoutABlockNothingHappens) {
    LogBuffer ring;
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_FALSE(ring.Append("x"));
    EXPECT_FALSE(ring.Reset());
    EXPECT_EQ(ring.First(), "");
    EXPECT_EQ(ring.Next(), "");
}

struct AttachCase {
    const char* what;
    std::size_t blockSize;
    LogBufferHeader header;
    bool usable;
};

void PrintTo(const AttachCase& c, std::ostream* out) {
    *out << c.what;
}

class Attach : public ::testing::TestWithParam<AttachCase> {};

TEST_P(Attach, HeaderMustAgreeWithItselfAndTheBlock) {
    const AttachCase& c = GetParam();
    RawBlock block(c.blockSize < 24 ? 24 : c.blockSize);
    LogBuffer::WriteHeader(block.bytes.get(), c.header);
    LogBuffer ring;
    EXPECT_EQ(ring.Attach(block.bytes.get(), c.blockSize) != nullptr, c.usable) << c.what;
    EXPECT_EQ(ring.HasBlock(), c.usable);
    if (c.usable) {
        EXPECT_EQ(ring.Capacity(), c.header.capacity);
        EXPECT_EQ(ring.SlotSize(), c.header.slotSize);
    }
}

// 24 + 10 x 8 = 104
INSTANTIATE_TEST_SUITE_P(
    Headers, Attach,
    ::testing::Values(AttachCase{"valid empty", 104, {104, 8, 10, 0, 0, -1}, true},
                      AttachCase{"valid full", 104, {104, 8, 10, 10, 3, 2}, true},
                      AttachCase{"block larger than needed", 4096, {104, 8, 10, 1, 0, 0}, true},
                      AttachCase{"no slots", 24, {24, 8, 0, 0, 0, -1}, true},
                      AttachCase{"all zero", 104, {0, 0, 0, 0, 0, 0}, false},
                      AttachCase{"total too large for block", 100, {104, 8, 10, 0, 0, -1}, false},
                      AttachCase{"total disagrees", 200, {120, 8, 10, 0, 0, -1}, false},
                      AttachCase{"slot size 0", 104, {24, 0, 10, 0, 0, -1}, false},
                      AttachCase{"negative capacity", 104, {16, 8, -1, 0, 0, -1}, false},
                      AttachCase{
                          "overflowing geometry", 104, {24 + 8, INT_MAX, INT_MAX, 0, 0, -1}, false},
                      AttachCase{"count above capacity", 104, {104, 8, 10, 11, 0, 0}, false},
                      AttachCase{"negative count", 104, {104, 8, 10, -1, 0, 0}, false},
                      AttachCase{"oldest out of range", 104, {104, 8, 10, 1, 10, 0}, false},
                      AttachCase{"negative oldest", 104, {104, 8, 10, 1, -1, 0}, false},
                      AttachCase{"newest out of range", 104, {104, 8, 10, 1, 0, 10}, false},
                      AttachCase{"newest below -1", 104, {104, 8, 10, 0, 0, -2}, false},
                      AttachCase{"no slots but an index", 24, {24, 8, 0, 0, 1, -1}, false},
                      AttachCase{"block smaller than a header", 20, {20, 8, 0, 0, 0, -1}, false}));

TEST(LogBuffer, HeaderChangedAfterAttachNeverLeadsOutsideTheBlock) {
    RawBlock block(24 + 4 * 6);
    LogBuffer::WriteHeader(block.bytes.get(), {48, 6, 4, 2, 0, 1});
    std::memcpy(block.bytes.get() + 24, "one\0\0\0two\0\0\0", 12);
    LogBuffer ring;
    ASSERT_NE(ring.Attach(block.bytes.get(), block.size), nullptr);
    // Another process rewrites the header with values that point far outside.
    LogBuffer::WriteHeader(block.bytes.get(),
                           {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX - 1, INT_MAX - 1});
    EXPECT_EQ(ring.Count(), 4);      // clamped to the capacity it was attached with
    EXPECT_EQ(ring.First(), "one");  // an oldest out of range reads slot 0
    for (int i = 0; i < 8; ++i) {
        ring.Next();
    }
    EXPECT_TRUE(ring.Append("new"));  // a nonsense newest starts again at slot 0
    EXPECT_EQ(ring.First(), "new");
}

TEST(LogBuffer, SlotWithoutNulIsReadToItsEnd) {
    RawBlock block(24 + 2 * 5);
    LogBuffer::WriteHeader(block.bytes.get(), {34, 5, 2, 2, 0, 1});
    std::memset(block.bytes.get() + 24, 'x', 10);
    LogBuffer ring;
    ASSERT_NE(ring.Attach(block.bytes.get(), block.size), nullptr);
    EXPECT_EQ(ring.First(), "xxxxx");
    EXPECT_EQ(ring.Next(), "xxxxx");
}

TEST(LocalLog, BatchAppendStoresAsAppendDoes) {
    // The batch leaves NULs in fresh slots as they are; a slot that held a longer text before
    // (after a wrap, not after Reset or Allocate) is cleared behind the new one.
    LocalLog ring(2, 8);
    {
        LogBuffer::AppendBatch batch(ring);
        EXPECT_EQ(batch.Append("1234567"), "1234567");
        EXPECT_EQ(batch.Append("abcdefghij", true), "abcdefg");
    }
    ring.Append("x");
    {
        LogBuffer::AppendBatch batch(ring);
        EXPECT_EQ(batch.Append(std::string_view("y\0zz", 4)), "y");
    }
    EXPECT_EQ(ReadAll(ring), (std::vector<std::string>{"x", "y"}));
    ASSERT_TRUE(ring.Reset());
    {
        LogBuffer::AppendBatch batch(ring);
        batch.Append("p");
        batch.Append("qrstuvw");
        batch.Append("s");  // wraps onto "p"
    }
    EXPECT_EQ(ReadAll(ring), (std::vector<std::string>{"qrstuvw", "s"}));
    // A ring without slots stores nothing.
    ASSERT_TRUE(ring.Allocate(0, 0));
    LogBuffer::AppendBatch batch(ring);
    EXPECT_EQ(batch.Append("x"), "");
    EXPECT_EQ(ring.Count(), 0);
}

TEST(LocalLog, PrefaultingSlotsLeavesTheEntriesAsTheyAre) {
    LocalLog ring(3000, 2000);  // about 6 MB, so that whole pages are made resident
    ring.Append("first");
    for (const auto& [first, count] : std::vector<std::pair<int, int>>{
             {0, 3000}, {-1, 5}, {2990, 100}, {3000, 1}, {5, 0}, {0, INT_MAX}}) {
        ring.PrefaultSlots(first, count);
    }
    ring.Append("second");
    EXPECT_EQ(ReadAll(ring), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ring.EntryAt(2), "");
}

TEST(LocalLog, AllocateResizesAndFailureKeepsTheRing) {
    LocalLog ring;
    EXPECT_EQ(ring.Capacity(), 1000);
    EXPECT_EQ(ring.SlotSize(), 127);
    ASSERT_TRUE(ring.Allocate(2, 3));
    ring.Append("kept");
    EXPECT_FALSE(ring.Allocate(INT_MAX, 2));  // does not fit the 32-bit header
    EXPECT_FALSE(ring.Allocate(-1, 5));
    EXPECT_EQ(ring.Capacity(), 2);
    EXPECT_EQ(ring.First(), "ke");
    ASSERT_TRUE(ring.Allocate(0, 0));  // the ring of an empty file
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_FALSE(ring.Append("x"));
    EXPECT_EQ(ring.Header().totalSize, 24);
}

TEST(LocalLog, SaveWritesOldestFirstWithCrLf) {
    TempFolder folder;
    LocalLog ring(3, 16);
    for (const char* text : {"gone", "one", "two\n", "three"}) {
        ring.Append(text);
    }
    const auto path = folder.Path() / "saved.log";
    ASSERT_TRUE(ring.SaveToFile(path));
    // An entry that ends with a newline gets a second one.
    EXPECT_EQ(FileBytes(path), "one\r\ntwo\r\n\r\nthree\r\n");

    LocalLog empty(5, 5);
    ASSERT_TRUE(empty.SaveToFile(path));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(FileBytes(path), "");

    EXPECT_FALSE(ring.SaveToFile(folder.Path() / "missing" / "x.log"));
}

// The viewer's packed ring against a ring of slots in a block, operation by operation: appends of
// texts shorter and longer than a slot (some with a NUL), batches, resets, walks over every slot
// and past the end, header and saved bytes. Each geometry wraps many times, so the texts that
// went outweigh those held again and again and are given back while the ring is in use.
TEST(LocalLog, BehavesAsARingOfSlotsWhateverIsAppended) {
    TempFolder folder;
    std::mt19937 random(3);
    for (const auto& [capacity, slotSize] : std::vector<std::pair<int, int>>{
             {1, 1}, {1, 6}, {2, 3}, {3, 8}, {7, 300}, {64, 40}, {5, 1000}}) {
        LocalLog packed(capacity, slotSize);
        SlotRing rules(capacity, slotSize);
        ASSERT_TRUE(rules.Ok());
        const std::string what = std::to_string(capacity) + " x " + std::to_string(slotSize);
        for (int step = 1; step <= 6000; ++step) {
            const int op = static_cast<int>(random() % 100);
            if (step % 2000 == 0) {
                ASSERT_TRUE(packed.Reset());
                ASSERT_TRUE(rules.Ring().Reset());
                continue;
            }
            std::string text(random() % (2 * static_cast<unsigned>(slotSize) + 2),
                             static_cast<char>('a' + step % 26));
            if (!text.empty() && op < 10) {
                text[random() % text.size()] = '\0';
            }
            if (op < 40) {
                LogBuffer::AppendBatch a(packed);
                LogBuffer::AppendBatch b(rules.Ring());
                ASSERT_EQ(a.Append(text), b.Append(text)) << what << " step " << step;
            } else {
                ASSERT_TRUE(packed.Append(text));
                ASSERT_TRUE(rules.Ring().Append(text));
            }
            if (op % 17 == 0) {
                ASSERT_EQ(ReadAll(packed), ReadAll(rules.Ring())) << what << " step " << step;
            }
        }
        const LogBufferHeader a = packed.Header();
        const LogBufferHeader b = rules.Ring().Header();
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << what;
        std::vector<std::string> walkA;
        std::vector<std::string> walkB;
        for (int i = 0; i < 2 * capacity + 1; ++i) {
            walkA.push_back(i == 0 ? packed.First() : packed.Next());
            walkB.push_back(i == 0 ? rules.Ring().First() : rules.Ring().Next());
        }
        EXPECT_EQ(walkA, walkB) << what;
        const std::vector<std::string> entries = ReadAll(rules.Ring());
        for (int i = 0; i < packed.Count(); ++i) {
            EXPECT_EQ(packed.EntryAt(i), entries[static_cast<std::size_t>(i)]) << what;
        }
        ASSERT_TRUE(packed.SaveToFile(folder.Path() / "a.log"));
        ASSERT_TRUE(rules.Ring().SaveToFile(folder.Path() / "b.log"));
        EXPECT_EQ(FileBytes(folder.Path() / "a.log"), FileBytes(folder.Path() / "b.log")) << what;
        // What went is given back: the memory is that of about twice the texts held at most.
        EXPECT_LT(packed.StorageBytes(),
                  2 * static_cast<std::size_t>(capacity) * static_cast<std::size_t>(slotSize) +
                      (1U << 17) + 8 * static_cast<std::size_t>(capacity))
            << what;
    }
}

// An entry appended from the ring's own texts (read in place) stays what it was, though the texts
// grow and move under the append: many small entries, and an oldest entry of more than 64 KiB,
// which the texts held after it are moved over when it goes.
TEST(LocalLog, AppendingItsOwnEntryCopiesItFirst) {
    struct Case {
        int capacity;
        std::size_t first;   // the oldest entry's length
        std::size_t others;  // the other entries' length
        int appends;
    };
    for (const Case& c :
         {Case{4, 300, 300, 3000}, Case{2, 70000, 10, 6}, Case{3, 70000, 30000, 9}}) {
        LocalLog ring(c.capacity, static_cast<int>(c.first) + 100);
        std::vector<std::string> expected;
        for (int i = 0; i < c.capacity; ++i) {
            expected.push_back(
                std::string(i == 0 ? c.first : c.others, static_cast<char>('a' + i)));
            ring.Append(expected.back());
        }
        for (int i = 0; i < c.appends; ++i) {
            const std::string_view oldest = ring.EntryAt(0);
            expected.push_back(std::string(oldest));
            ASSERT_TRUE(ring.Append(oldest));
            ASSERT_EQ(ReadAll(ring),
                      std::vector<std::string>(expected.end() - c.capacity, expected.end()))
                << c.first << ", append " << i;
        }
    }
}

// Memory runs out while entries are appended to a ring whose index could not be reserved again
// (Reset): an entry the ring cannot store is not counted either, so once memory is there again the
// ring goes on with every entry where the header says. Run in a child process whose address space
// is limited for a while.
TEST(LocalLog, HeaderFollowsTheEntriesWhenMemoryRunsOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator does not fail under an address-space limit";
#else
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LocalLog log(2'000'000, 16);  // 8 MB of index
        long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) {
            ::_exit(3);
        }
        std::fclose(statm);
        rlimit address{};
        ::getrlimit(RLIMIT_AS, &address);
        const rlimit before = address;
        // 6 MB less than the process has now: once the index is let go, 2 MB are left.
        address.rlim_cur =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) -
            (rlim_t{6} << 20);
        if (::setrlimit(RLIMIT_AS, &address) != 0) {
            ::_exit(3);
        }
        log.Reset();  // the index cannot be reserved again
        // Empty entries: only the index needs memory, and it runs out of it.
        bool ranOut = false;
        for (int i = 0; i < 1'000'000 && !ranOut; ++i) {  // half the capacity: no wrap-around
            log.Append("");
            ranOut = log.Count() < i + 1;
        }
        ::setrlimit(RLIMIT_AS, &before);
        log.Append("12:00:00.000 2 y");  // kept as "12:00:00.000 2 "
        const int count = log.Count();
        if (count == 0 || log.EntryAt(count - 1) != "12:00:00.000 2 ") {
            ::_exit(1);
        }
        ::_exit(ranOut ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(LocalLog, SwapExchangesEntriesAndGeometry) {
    LocalLog a(2, 4);
    LocalLog b(3, 10);
    a.Append("abcdef");  // "abc"
    b.Append("first");
    b.Append("second");
    a.Swap(b);
    EXPECT_EQ(a.Capacity(), 3);
    EXPECT_EQ(a.SlotSize(), 10);
    EXPECT_EQ(ReadAll(a), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(b.Capacity(), 2);
    EXPECT_EQ(ReadAll(b), std::vector<std::string>{"abc"});
    // Each goes on as the ring it now is.
    a.Append("third and longer");
    b.Append("x");
    b.Append("y");
    EXPECT_EQ(ReadAll(a), (std::vector<std::string>{"first", "second", "third and"}));
    EXPECT_EQ(ReadAll(b), (std::vector<std::string>{"x", "y"}));
}

// A ring read from a file: entries added with no size known, then given their slot size.
TEST(LocalLog, AdoptedEntriesKeepWhatTheirSlotsWould) {
    PackedEntries entries(PackedEntries::kUnbounded);
    for (const char* text : {"one\n", "three\n", "two\n", "three"}) {
        ASSERT_TRUE(entries.Add(text));
    }
    LocalLog log;
    ASSERT_TRUE(log.Adopt(std::move(entries), 6));
    EXPECT_EQ(log.Capacity(), 4);
    EXPECT_EQ(log.SlotSize(), 6);
    EXPECT_EQ(log.Header().totalSize, 24 + 4 * 6);
    EXPECT_EQ(ReadAll(log), (std::vector<std::string>{"one\n", "three", "two\n", "three"}));
    log.Append("five!!!");  // full: takes the oldest's slot, cut to five characters
    EXPECT_EQ(ReadAll(log), (std::vector<std::string>{"three", "two\n", "three", "five!"}));
    EXPECT_FALSE(log.Adopt(PackedEntries(3), -1));
    EXPECT_EQ(log.Count(), 4);

    // A geometry beyond the 32-bit header: its size is told as the largest value.
    PackedEntries wide(PackedEntries::kUnbounded);
    wide.Add("a");
    wide.Add("b");
    ASSERT_TRUE(log.Adopt(std::move(wide), INT_MAX));
    EXPECT_EQ(log.Header().totalSize, INT_MAX);
    EXPECT_EQ(ReadAll(log), (std::vector<std::string>{"a", "b"}));
}

// Offsets past the 32-bit range (a lower limit stands in for 4 GiB) are kept in 64 bits. Every
// entry held keeps its text across the widening, the newest included, whether the ring has
// wrapped by then or not.
TEST(PackedEntries, OffsetsWidenWhenTheTextsPassTheLimit) {
    for (const int widenAt : {1000, 300}) {  // after the ring wrapped; before
        PackedEntries entries(50, static_cast<std::uint64_t>(widenAt));
        std::vector<std::string> added;
        bool widened = false;
        for (int i = 0; i < 120; ++i) {
            added.push_back(
                std::string(static_cast<std::size_t>(i % 40 + 1), static_cast<char>('A' + i % 26)));
            ASSERT_TRUE(entries.Add(added.back()));
            if (i == 10) {
                EXPECT_FALSE(entries.WideOffsets());  // 66 bytes so far
            }
            if (entries.WideOffsets() && !widened) {
                widened = true;
                // Right after the widening: every entry as it was added.
                const int held = entries.Count();
                for (int k = 0; k < held; ++k) {
                    EXPECT_EQ(entries.Entry(k),
                              added[added.size() - static_cast<std::size_t>(held) +
                                    static_cast<std::size_t>(k)])
                        << "widened at entry " << i << ", entry " << k;
                }
            }
        }
        EXPECT_TRUE(widened);
        ASSERT_EQ(entries.Count(), 50);
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(entries.Entry(i), added[static_cast<std::size_t>(70 + i)]) << i;
        }
    }
}

// The newest entry's text replaced (a line read before it had ended): the texts before it stay,
// and the ring goes on from there, its own texts as the new text included.
TEST(PackedEntries, ReplacingTheNewestKeepsTheOthers) {
    PackedEntries entries(3, 36);  // offsets widen with "four"
    for (const char* text : {"one", "two", "thr"}) {
        ASSERT_TRUE(entries.Add(text));
    }
    ASSERT_TRUE(entries.ReplaceNewest("three, and longer than before"));
    EXPECT_EQ(entries.Entry(0), "one");
    EXPECT_EQ(entries.Entry(1), "two");
    EXPECT_EQ(entries.Entry(2), "three, and longer than before");
    ASSERT_TRUE(entries.Add("four"));  // wraps: "one" goes
    ASSERT_TRUE(entries.ReplaceNewest(entries.Entry(0)));
    EXPECT_TRUE(entries.WideOffsets());
    EXPECT_EQ(entries.Entry(0), "two");
    EXPECT_EQ(entries.Entry(1), "three, and longer than before");
    EXPECT_EQ(entries.Entry(2), "two");
    EXPECT_FALSE(PackedEntries(3).ReplaceNewest("nothing to replace"));
}

}  // namespace
