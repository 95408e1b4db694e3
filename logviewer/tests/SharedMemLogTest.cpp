#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ChannelPattern.h"
#include "Logging/LocalLog.h"
#include "Logging/SharedMemLog.h"
#include "RingEntries.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectNames.h"
#include "platform/SharedMemory.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/PeerProcess.h"

using namespace scentra;
using namespace std::chrono_literals;

namespace {

class LiveChannel : public ::testing::Test {
protected:
    void SetUp() override { UsePrivateIpcNamespace(); }
    void TearDown() override {
        // A writer killed on purpose leaves its objects behind.
        for (const char* name : {"ZelvarLog", "Global\\ZelvarLog"}) {
            platform::SharedMemory::Unlink(name);
            platform::NamedSemaphore::Unlink(std::string(name) + "Semaphore");
        }
    }
    static std::unique_ptr<PeerProcess> Writer(const std::string& name, int capacity,
                                               int slotSize) {
        auto writer = std::make_unique<PeerProcess>(
            std::vector<std::string>{SCENTRA_CHANNEL_WRITER, "open", name, std::to_string(capacity),
                                     std::to_string(slotSize)});
        const std::string said = writer->ReadLine();
        EXPECT_EQ(said.rfind("open", 0), 0u) << said;
        return writer;
    }
    static std::string Ask(PeerProcess& writer, const std::string& command) {
        writer.WriteLine(command);
        return writer.ReadLine();
    }
};

TEST(SharedMemLogNames, DerivedFromTheChannelName) {
    struct Case {
        const char* channel;
        const char* global;
        const char* localSemaphore;
        const char* globalSemaphore;
    };
    for (const Case& c :
         {Case{"ZelvarLog", "Global\\ZelvarLog", "ZelvarLogSemaphore",
               "Global\\ZelvarLogSemaphore"},
          Case{"IQALog", "Global\\IQALog", "IQALogSemaphore", "Global\\IQALogSemaphore"},
          Case{"Global\\IQALog", "Global\\IQALog", "Global\\IQALogSemaphore",
               "Global\\IQALogSemaphore"},
          Case{"MyGlobalLog", "MyGlobalLog", "MyGlobalLogSemaphore", "MyGlobalLogSemaphore"}}) {
        const SharedMemLog channel(c.channel);
        EXPECT_EQ(channel.LocalBlockName(), c.channel);
        EXPECT_EQ(channel.GlobalBlockName(), c.global);
        EXPECT_EQ(channel.LocalSemaphoreName(), c.localSemaphore);
        EXPECT_EQ(channel.GlobalSemaphoreName(), c.globalSemaphore);
    }
}

TEST_F(LiveChannel, NoChannelLeavesTheLogAsItWas) {
    LocalLog log(2, 10);
    log.Append("kept");
    EXPECT_FALSE(ReadLiveChannel(log, "ZelvarLog"));
    EXPECT_EQ(ReadAll(log), std::vector<std::string>{"kept"});
}

// The writer wraps a 5000 x 255 ring as fast as it can while this process takes snapshots: every
// entry of every snapshot must be whole, since each is read under the channel's semaphore.
TEST_F(LiveChannel, SnapshotsWhileTheWriterWrapsHaveNoTornEntries) {
    auto writer = Writer("ZelvarLog", 5000, 255);
    writer->WriteLine("stream");
    LocalLog log;
    int snapshots = 0;
    int fullSnapshots = 0;
    long torn = 0;
    for (int attempt = 0; attempt < 3000 && fullSnapshots < 300; ++attempt) {
        if (!ReadLiveChannel(log, "ZelvarLog")) {
            continue;
        }
        ++snapshots;
        fullSnapshots += log.Count() == 5000 ? 1 : 0;
        for (const std::string& entry : ReadAll(log)) {
            torn += PatternSeq(entry, 255) < 0 ? 1 : 0;
        }
    }
    writer->WriteLine("stop");
    const std::string streamed = writer->ReadLine();
    ASSERT_EQ(streamed.rfind("streamed ", 0), 0u);
    EXPECT_EQ(torn, 0);
    EXPECT_GT(snapshots, 0);
    EXPECT_GT(fullSnapshots, 0);

    // Quiet now: the snapshot is exactly the newest 5000, oldest first, in the writer's geometry.
    const long last = std::stol(streamed.substr(9));
    ASSERT_GT(last, 5000);
    ASSERT_TRUE(ReadLiveChannel(log, "ZelvarLog"));
    EXPECT_EQ(log.Capacity(), 5000);
    EXPECT_EQ(log.SlotSize(), 255);
    const std::vector<std::string> entries = ReadAll(log);
    ASSERT_EQ(entries.size(), 5000u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(PatternSeq(entries[i], 255), last - 4999 + static_cast<long>(i)) << i;
    }
    writer->WriteLine("quit");
    EXPECT_EQ(writer->Wait(), 0);
    // The writer created the channel and took it with it.
    EXPECT_FALSE(ReadLiveChannel(log, "ZelvarLog"));
}

TEST_F(LiveChannel, SnapshotTakesTheWritersGeometry) {
    auto writer = Writer("ZelvarLog", 200, 100);
    EXPECT_EQ(Ask(*writer, "fill 350"), "filled 350");
    LocalLog log;
    ASSERT_TRUE(ReadLiveChannel(log, "ZelvarLog"));
    EXPECT_EQ(log.Capacity(), 200);
    EXPECT_EQ(log.SlotSize(), 100);
    const std::vector<std::string> entries = ReadAll(log);
    ASSERT_EQ(entries.size(), 200u);
    EXPECT_EQ(PatternSeq(entries.front(), 100), 151);
    EXPECT_EQ(PatternSeq(entries.back(), 100), 350);
}

TEST_F(LiveChannel, GlobalChannelIsFoundFirstAndUsesTheGlobalSemaphore) {
    // The local writer starts first: a writer finds an existing global channel and joins it.
    auto local = Writer("ZelvarLog", 10, 50);
    auto global = Writer("Global\\ZelvarLog", 10, 50);
    EXPECT_EQ(Ask(*global, "append 12:00 2 from the global channel"), "appended");
    EXPECT_EQ(Ask(*local, "append 12:00 2 from the local channel"), "appended");
    LocalLog log;
    ASSERT_TRUE(ReadLiveChannel(log, "ZelvarLog"));
    EXPECT_EQ(ReadAll(log), std::vector<std::string>{"12:00 2 from the global channel"});

    // With the global semaphore held elsewhere, the viewer's wait for it runs out.
    EXPECT_EQ(Ask(*global, "hold"), "held");
    SharedMemLog channel("ZelvarLog");
    channel.SetEntryLockWait(50ms);
    ASSERT_TRUE(channel.OpenForRead());
    EXPECT_TRUE(channel.IsGlobal());
    EXPECT_EQ(channel.First(), "12:00 2 from the global channel");
    EXPECT_TRUE(channel.LockAbandoned());
}

TEST_F(LiveChannel, WriterThatDiedHoldingTheSemaphoreDoesNotHangTheSnapshot) {
    auto writer = Writer("ZelvarLog", 100, 60);
    EXPECT_EQ(Ask(*writer, "fill 30"), "filled 30");
    EXPECT_EQ(Ask(*writer, "hold"), "held");
    writer->Kill(SIGKILL);
    ASSERT_NE(writer->Wait(), -1);

    LocalLog log;
    ASSERT_TRUE(ReadLiveChannel(log, "ZelvarLog"));
    const std::vector<std::string> entries = ReadAll(log);
    ASSERT_EQ(entries.size(), 30u);
    EXPECT_EQ(PatternSeq(entries.back(), 60), 30);
}

// Whoever may write the block may also shrink it, at any moment, even in the middle of a
// snapshot or of emptying it. No size of the block at any time may fault the viewer.
TEST_F(LiveChannel, BlockShrunkAndRegrownUnderTheViewerNeverFaultsIt) {
    auto writer = Writer("ZelvarLog", 5000, 255);
    EXPECT_EQ(Ask(*writer, "fill 5000"), "filled 5000");
    for (const bool clearing : {false, true}) {
        EXPECT_EQ(Ask(*writer, "shrink"), "shrinking");
        LocalLog log;
        int snapshots = 0;
        for (int attempt = 0; attempt < 300; ++attempt) {
            if (clearing) {
                ClearLiveChannel("ZelvarLog");
                continue;
            }
            if (ReadLiveChannel(log, "ZelvarLog")) {
                ++snapshots;
                for (const std::string& entry : ReadAll(log)) {
                    ASSERT_LE(entry.size(), 254u);
                }
            }
            SharedMemLog channel("ZelvarLog");
            if (channel.OpenForRead()) {
                std::string text;
                channel.First(text);
                for (int i = 0; i < 50; ++i) {
                    channel.Next(text);
                }
                static_cast<void>(channel.Header());
            }
        }
        writer->WriteLine("stop");
        const std::string shrunk = writer->ReadLine();
        ASSERT_EQ(shrunk.rfind("shrunk ", 0), 0u) << shrunk;
        EXPECT_GT(std::stol(shrunk.substr(7)), 0);
        if (!clearing) {
            EXPECT_GT(snapshots, 0);
        }
    }
    // Whole again, the block is emptied and read as usual.
    ASSERT_TRUE(ClearLiveChannel("ZelvarLog"));
    EXPECT_EQ(Ask(*writer, "fill 3"), "filled 5003");
    LocalLog log;
    ASSERT_TRUE(ReadLiveChannel(log, "ZelvarLog"));
    const std::vector<std::string> entries = ReadAll(log);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(PatternSeq(entries.front(), 255), 5001);
    EXPECT_EQ(PatternSeq(entries.back(), 255), 5003);
}

// A writer that is slow once keeps the semaphore longer than the viewer waits for it, and goes on
// writing meanwhile: the viewer must not hang, must not show an entry it read while the writer was
// writing it, and must show those it was not writing. Here the writer keeps half of its entries
// half-written (slots 0 to 49, entries 1 to 50) while it holds the semaphore.
TEST_F(LiveChannel, WriterHoldingTheSemaphoreWhileItWritesNeverShowsHalfAnEntry) {
    auto writer = Writer("ZelvarLog", 100, 60);
    EXPECT_EQ(Ask(*writer, "fill 100"), "filled 100");
    EXPECT_EQ(Ask(*writer, "rewrite 4000 0 49"), "rewriting");
    LocalLog log;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_EQ(TakeLiveSnapshot(log, "ZelvarLog"), ChannelSnapshot::Result::kTaken);
        std::vector<long> seqs;
        for (const std::string& entry : ReadAll(log)) {
            seqs.push_back(PatternSeq(entry, 60));
        }
        // Whole entries only, in the channel's order, and every one the writer left alone.
        EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));
        ASSERT_FALSE(seqs.empty());
        EXPECT_GE(seqs.front(), 1) << "a torn entry";
        for (long seq = 51; seq <= 100; ++seq) {
            EXPECT_TRUE(std::binary_search(seqs.begin(), seqs.end(), seq)) << seq;
        }
    }
    const std::string rewrote = writer->ReadLine();
    ASSERT_EQ(rewrote.rfind("rewrote ", 0), 0u) << rewrote;
    // The writer let go: every entry is there again, whole.
    ASSERT_TRUE(ReadLiveChannel(log, "ZelvarLog"));
    const std::vector<std::string> entries = ReadAll(log);
    ASSERT_EQ(entries.size(), 100u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(PatternSeq(entries[i], 60), static_cast<long>(i) + 1);
    }
}

// A writer that keeps every entry changing all the while: nothing of the snapshot settles. The
// channel is there and holds entries, so the log keeps the snapshot before, rather than turn into
// no log at all.
TEST_F(LiveChannel, SnapshotInWhichNothingSettlesKeepsThePreviousOne) {
    auto writer = Writer("ZelvarLog", 100, 60);
    EXPECT_EQ(Ask(*writer, "fill 100"), "filled 100");
    LocalLog log;
    ASSERT_TRUE(ReadLiveChannel(log, "ZelvarLog"));
    const std::vector<std::string> before = ReadAll(log);
    ASSERT_EQ(before.size(), 100u);
    EXPECT_EQ(Ask(*writer, "rewrite 2000"), "rewriting");
    EXPECT_EQ(TakeLiveSnapshot(log, "ZelvarLog"), ChannelSnapshot::Result::kNothingSettled);
    EXPECT_EQ(ReadAll(log), before);
    const std::string rewrote = writer->ReadLine();
    ASSERT_EQ(rewrote.rfind("rewrote ", 0), 0u) << rewrote;
}

TEST_F(LiveChannel, HeaderRewrittenDuringTheSnapshotStaysInsideTheBlock) {
    auto writer = Writer("ZelvarLog", 50, 20);
    EXPECT_EQ(Ask(*writer, "fill 70"), "filled 70");
    SharedMemLog channel("ZelvarLog");
    ASSERT_TRUE(channel.OpenForRead());
    EXPECT_EQ(Ask(*writer, "header 2147483647 2147483647 2147483000 2147483000 2147483647"),
              "header");
    EXPECT_EQ(channel.Count(), 50);
    std::string text;
    channel.First(text);
    for (int i = 0; i < 120; ++i) {
        EXPECT_LE(text.size(), 20u);
        channel.Next(text);
    }
    // A fresh reader refuses the header outright.
    LocalLog log;
    EXPECT_FALSE(ReadLiveChannel(log, "ZelvarLog"));
}

struct RawCase {
    const char* what;
    std::size_t blockSize;
    LogBufferHeader header;
    bool usable;
};

void PrintTo(const RawCase& c, std::ostream* out) {
    *out << c.what;
}

class MalformedChannel : public LiveChannel, public ::testing::WithParamInterface<RawCase> {};

TEST_P(MalformedChannel, IsNoUsableChannel) {
    const RawCase& c = GetParam();
    const LogBufferHeader& h = c.header;
    PeerProcess writer({SCENTRA_CHANNEL_WRITER, "raw", "ZelvarLog", std::to_string(c.blockSize),
                        std::to_string(h.totalSize), std::to_string(h.slotSize),
                        std::to_string(h.capacity), std::to_string(h.count),
                        std::to_string(h.oldest), std::to_string(h.newest), "120"});
    ASSERT_EQ(writer.ReadLine(), "raw");
    LocalLog log(1, 10);
    log.Append("kept");
    ASSERT_EQ(ReadLiveChannel(log, "ZelvarLog"), c.usable) << c.what;
    if (c.usable) {
        // Slots full of 'x' and no NUL are read to their ends; the snapshot's slots of the same
        // size then keep all but the last character.
        const auto slotSize = static_cast<std::size_t>(h.slotSize);
        const std::vector<std::string> entries = ReadAll(log);
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(h.count));
        EXPECT_EQ(entries.front(), std::string(slotSize - 1, 'x'));
        SharedMemLog channel("ZelvarLog");
        ASSERT_TRUE(channel.OpenForRead());
        EXPECT_EQ(channel.First(), std::string(slotSize, 'x'));
    } else {
        EXPECT_EQ(ReadAll(log), std::vector<std::string>{"kept"});
    }
    writer.WriteLine("go");
    EXPECT_EQ(writer.Wait(), 0);
}

// 24 + 8 x 16 = 152
INSTANTIATE_TEST_SUITE_P(
    Blocks, MalformedChannel,
    ::testing::Values(RawCase{"valid, slots without NUL", 152, {152, 16, 8, 8, 5, 4}, true},
                      RawCase{"total size 0", 152, {0, 16, 8, 1, 0, 0}, false},
                      RawCase{"total size past the block", 152, {4096, 16, 8, 1, 0, 0}, false},
                      RawCase{"geometry disagrees with total", 152, {152, 16, 9, 1, 0, 0}, false},
                      RawCase{"negative total", 152, {-5, 16, 8, 1, 0, 0}, false},
                      RawCase{"count above capacity", 152, {152, 16, 8, 9, 0, 0}, false},
                      RawCase{"oldest out of range", 152, {152, 16, 8, 1, 8, 0}, false},
                      RawCase{"newest out of range", 152, {152, 16, 8, 1, 0, 99}, false},
                      RawCase{"block of two bytes", 2, {}, false}));

TEST_F(LiveChannel, ClearWithoutAWriterLeavesNothingBehind) {
    {
        SharedMemLog channel("ZelvarLog");
        ASSERT_TRUE(
            channel.OpenForWrite(SharedMemLog::kDefaultCapacity, SharedMemLog::kDefaultSlotSize));
        EXPECT_FALSE(channel.IsGlobal());
        EXPECT_EQ(channel.Header().totalSize, 1275024);
        EXPECT_EQ(channel.Count(), 0);
        // Objects the viewer creates are its own user's alone.
        struct stat info {};
        const std::string shm =
            "/dev/shm" + platform::PosixObjectName("ZelvarLog", platform::ObjectKind::SharedMemory);
        ASSERT_EQ(::stat(shm.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    ASSERT_TRUE(ClearLiveChannel("ZelvarLog"));
    platform::SharedMemory block;
    EXPECT_FALSE(block.OpenExisting("ZelvarLog", platform::SharedMemory::Access::ReadOnly));
    platform::NamedSemaphore semaphore;
    EXPECT_FALSE(semaphore.OpenExisting("ZelvarLogSemaphore"));
    LocalLog log;
    EXPECT_FALSE(ReadLiveChannel(log, "ZelvarLog"));
}

// The semaphore the viewer takes to empty the ring is given back, once: the writer and the next
// reader get it, and it still lets only one holder in.
TEST_F(LiveChannel, ClearGivesTheSemaphoreBack) {
    auto writer = Writer("ZelvarLog", 50, 40);
    EXPECT_EQ(Ask(*writer, "fill 10"), "filled 10");
    ASSERT_TRUE(ClearLiveChannel("ZelvarLog"));
    EXPECT_EQ(Ask(*writer, "append 12:00:01 1 after the clear"), "appended");
    SharedMemLog channel("ZelvarLog");
    channel.SetEntryLockWait(10s);
    ASSERT_TRUE(channel.OpenForRead());
    EXPECT_EQ(channel.First(), "12:00:01 1 after the clear");
    EXPECT_FALSE(channel.LockAbandoned());
    platform::NamedSemaphore semaphore;
    ASSERT_TRUE(semaphore.OpenExisting("ZelvarLogSemaphore"));
    ASSERT_EQ(semaphore.WaitFor(10s), platform::NamedSemaphore::WaitResult::Acquired);
    EXPECT_EQ(semaphore.WaitFor(50ms), platform::NamedSemaphore::WaitResult::TimedOut);
    semaphore.Release();
}

// "Clear" while a writer starts: the writer's block must stay the channel's, so that what it
// writes reaches every viewer. Here the viewer's wait for the semaphore (held by a third process)
// keeps its "Clear" going while the writer opens the channel.
TEST_F(LiveChannel, WriterStartingDuringAClearKeepsReachingViewers) {
    PeerProcess holder({SCENTRA_CHANNEL_WRITER, "hold-semaphore", "ZelvarLog"});
    ASSERT_EQ(holder.ReadLine(), "held");
    auto clearing = std::async(std::launch::async, [] { return ClearLiveChannel("ZelvarLog"); });
    // Wait until the clear has made a block, if it makes one, or has ended.
    platform::SharedMemory block;
    while (clearing.wait_for(1ms) != std::future_status::ready &&
           !block.OpenExisting("ZelvarLog", platform::SharedMemory::Access::ReadOnly)) {
    }
    block.Close();
    auto writer = Writer("ZelvarLog", 50, 40);
    EXPECT_TRUE(clearing.get());
    holder.WriteLine("go");
    EXPECT_EQ(holder.ReadLine(), "released");
    EXPECT_EQ(Ask(*writer, "append 12:00:01 1 written after the clear"), "appended");
    LocalLog log;
    ASSERT_TRUE(ReadLiveChannel(log, "ZelvarLog"));
    EXPECT_EQ(ReadAll(log), std::vector<std::string>{"12:00:01 1 written after the clear"});
}

TEST_F(LiveChannel, ClearWhileTheWriterRunsEmptiesItsRing) {
    auto writer = Writer("ZelvarLog", 5000, 255);
    EXPECT_EQ(Ask(*writer, "fill 10"), "filled 10");
    ASSERT_TRUE(ClearLiveChannel("ZelvarLog"));
    SharedMemLog channel("ZelvarLog");
    ASSERT_TRUE(channel.OpenForRead());
    EXPECT_EQ(channel.Header().count, 0);
    EXPECT_EQ(channel.Header().newest, -1);
    // The writer's block outlives the clear, and its next entry goes into slot 0.
    EXPECT_EQ(Ask(*writer, "append 12:00:01 1 after the clear"), "appended");
    EXPECT_EQ(channel.Header().newest, 0);
    LocalLog log;
    ASSERT_TRUE(ReadLiveChannel(log, "ZelvarLog"));
    EXPECT_EQ(ReadAll(log), std::vector<std::string>{"12:00:01 1 after the clear"});
}

// The steps of a snapshot, with the writer acting between them: it holds the semaphore (so the
// viewer reads without it after one short wait), lets it go, changes a slot, shrinks the block.
class SnapshotSteps : public LiveChannel {
protected:
    static constexpr int kSlotSize = 60;
    void SetUp() override {
        LiveChannel::SetUp();
        writer_ = Writer("ZelvarLog", 20, kSlotSize);
        ASSERT_EQ(Ask(*writer_, "fill 10"), "filled 10");
        snapshot_.Channel().SetEntryLockWait(50ms);
    }
    std::vector<long> Seqs(LocalLog& log) {
        std::vector<long> seqs;
        for (const std::string& entry : ReadAll(log)) {
            seqs.push_back(PatternSeq(entry, kSlotSize));
        }
        return seqs;
    }
    static std::vector<long> Range(long first, long last) {
        std::vector<long> seqs;
        for (long seq = first; seq <= last; ++seq) {
            seqs.push_back(seq);
        }
        return seqs;
    }
    std::unique_ptr<PeerProcess> writer_;
    ChannelSnapshot snapshot_{"ZelvarLog"};
    LocalLog log_;
};

// Entries read without the semaphore, then entries read with it once the writer let it go: the
// snapshot keeps the channel's order.
TEST_F(SnapshotSteps, MixOfUnlockedAndLockedEntriesKeepsTheOrder) {
    ASSERT_EQ(Ask(*writer_, "hold"), "held");
    ASSERT_TRUE(snapshot_.Open());
    EXPECT_FALSE(snapshot_.ReadEntries(3));  // entries 1 to 3, without the semaphore
    ASSERT_EQ(Ask(*writer_, "release"), "released");
    EXPECT_TRUE(snapshot_.ReadEntries());  // 4 to 10, with it
    ASSERT_TRUE(snapshot_.Settling());
    snapshot_.Settle();
    EXPECT_FALSE(snapshot_.Settling());
    ASSERT_EQ(snapshot_.Finish(log_), ChannelSnapshot::Result::kTaken);
    EXPECT_EQ(Seqs(log_), Range(1, 10));
}

// An entry the writer changes once while the snapshot settles, and then leaves: it settles on
// its new text.
TEST_F(SnapshotSteps, EntryChangedOnceSettlesOnItsNewText) {
    ASSERT_EQ(Ask(*writer_, "hold"), "held");
    ASSERT_TRUE(snapshot_.Open());
    EXPECT_TRUE(snapshot_.ReadEntries());
    const std::string changed = PatternEntry(77, kSlotSize);
    ASSERT_EQ(Ask(*writer_, "set 4 " + changed), "set");  // entry 5's slot
    snapshot_.Settle();  // entry 5 reads otherwise than before; the others settle
    ASSERT_TRUE(snapshot_.Settling());
    snapshot_.Settle();  // and then the same again
    EXPECT_FALSE(snapshot_.Settling());
    ASSERT_EQ(snapshot_.Finish(log_), ChannelSnapshot::Result::kTaken);
    EXPECT_EQ(Seqs(log_), (std::vector<long>{1, 2, 3, 4, 77, 6, 7, 8, 9, 10}));
    ASSERT_EQ(Ask(*writer_, "release"), "released");
}

// The block shrinks between the first read and the re-reads: entries whose slots are gone are
// left out, whatever was read of them before.
TEST_F(SnapshotSteps, EntryWhoseSlotIsGoneWhenReadAgainIsLeftOut) {
    ASSERT_EQ(Ask(*writer_, "hold"), "held");
    ASSERT_TRUE(snapshot_.Open());
    EXPECT_TRUE(snapshot_.ReadEntries());
    ASSERT_EQ(Ask(*writer_, "truncate " + std::to_string(24 + 6 * kSlotSize)), "truncated");
    snapshot_.Settle();
    EXPECT_FALSE(snapshot_.Settling());
    ASSERT_EQ(snapshot_.Finish(log_), ChannelSnapshot::Result::kTaken);
    EXPECT_EQ(Seqs(log_), Range(1, 6));
    ASSERT_EQ(Ask(*writer_, "release"), "released");
}

// The block shrinks after the snapshot opened it: the snapshot ends at the first slot that is no
// longer whole inside the block, instead of showing what it read before over and over.
TEST_F(SnapshotSteps, SlotPastAShrunkEndEndsTheSnapshot) {
    ASSERT_TRUE(snapshot_.Open());
    ASSERT_EQ(Ask(*writer_, "truncate " + std::to_string(24 + 4 * kSlotSize + kSlotSize / 2)),
              "truncated");
    EXPECT_TRUE(snapshot_.ReadEntries());
    EXPECT_FALSE(snapshot_.Settling());
    ASSERT_EQ(snapshot_.Finish(log_), ChannelSnapshot::Result::kTaken);
    EXPECT_EQ(Seqs(log_), Range(1, 4));

    // The same through the channel's own reads.
    SharedMemLog channel("ZelvarLog");
    ASSERT_EQ(Ask(*writer_, "truncate " + std::to_string(24 + 20 * kSlotSize)), "truncated");
    ASSERT_TRUE(channel.OpenForRead());
    ASSERT_EQ(Ask(*writer_, "truncate " + std::to_string(24 + kSlotSize + 1)), "truncated");
    std::string text;
    EXPECT_EQ(channel.ReadFirst(text), SharedMemLog::SlotRead::kLocked);
    EXPECT_EQ(PatternSeq(text, kSlotSize), 1);
    EXPECT_EQ(channel.ReadNext(text), SharedMemLog::SlotRead::kGone);
    EXPECT_EQ(text, "");
}

// The oldest slot is the one the header names when the first entry is read (under the
// semaphore), not the one it named when the channel was opened.
TEST_F(SnapshotSteps, FirstSlotIsTheOldestWhenTheFirstEntryIsRead) {
    ASSERT_TRUE(snapshot_.Open());
    // The writer has since moved on: 7 entries, the oldest in slot 3.
    ASSERT_EQ(Ask(*writer_, "header 20 7 3 9 60"), "header");
    EXPECT_FALSE(snapshot_.ReadEntries(7));
    ASSERT_EQ(snapshot_.Finish(log_), ChannelSnapshot::Result::kTaken);
    EXPECT_EQ(Seqs(log_), Range(4, 10));
}

// Emptying a channel whose block has shrunk since it was opened writes only inside the block as
// it is: the block does not grow back.
TEST_F(SnapshotSteps, ClearOfAShrunkBlockLeavesItsSize) {
    SharedMemLog channel("ZelvarLog");
    ASSERT_EQ(channel.OpenForClear(), SharedMemLog::ClearOpen::kOpened);
    const std::size_t shrunk = 24 + 3 * kSlotSize;
    ASSERT_EQ(Ask(*writer_, "truncate " + std::to_string(shrunk)), "truncated");
    EXPECT_TRUE(channel.Clear());
    platform::SharedMemory block;
    ASSERT_TRUE(block.OpenExisting("ZelvarLog", platform::SharedMemory::Access::ReadOnly));
    EXPECT_EQ(block.ActualSize(), std::optional<std::size_t>(shrunk));
    EXPECT_EQ(channel.Header().count, 0);
    EXPECT_EQ(channel.Header().newest, -1);
}

// Through a LogBuffer reference, an open channel reads as the channel it is.
TEST_F(SnapshotSteps, ChannelReadsTheSameThroughALogBuffer) {
    SharedMemLog channel("ZelvarLog");
    ASSERT_TRUE(channel.OpenForRead());
    LogBuffer& ring = channel;
    EXPECT_EQ(ring.Count(), 10);
    EXPECT_EQ(ring.Capacity(), 20);
    EXPECT_EQ(ring.SlotSize(), kSlotSize);
    EXPECT_EQ(ring.Header().newest, 9);
    std::vector<long> seqs;
    for (const std::string& entry : ReadAll(ring)) {
        seqs.push_back(PatternSeq(entry, kSlotSize));
    }
    EXPECT_EQ(seqs, Range(1, 10));
}

}  // namespace
