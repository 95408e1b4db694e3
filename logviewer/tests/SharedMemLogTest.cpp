#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <climits>
#include <future>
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
// writing meanwhile: the viewer must not hang, and must not show an entry it read while the
// writer was writing it.
TEST_F(LiveChannel, WriterHoldingTheSemaphoreWhileItWritesNeverShowsHalfAnEntry) {
    auto writer = Writer("ZelvarLog", 100, 60);
    EXPECT_EQ(Ask(*writer, "fill 100"), "filled 100");
    EXPECT_EQ(Ask(*writer, "rewrite 2500"), "rewriting");
    LocalLog log;
    int snapshots = 0;
    long torn = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(ReadLiveChannel(log, "ZelvarLog"));
        ++snapshots;
        for (const std::string& entry : ReadAll(log)) {
            torn += PatternSeq(entry, 60) < 0 ? 1 : 0;
        }
    }
    const std::string rewrote = writer->ReadLine();
    ASSERT_EQ(rewrote.rfind("rewrote ", 0), 0u) << rewrote;
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(snapshots, 3);
    // The writer let go: every entry is there again, whole.
    ASSERT_TRUE(ReadLiveChannel(log, "ZelvarLog"));
    const std::vector<std::string> entries = ReadAll(log);
    ASSERT_EQ(entries.size(), 100u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(PatternSeq(entries[i], 60), static_cast<long>(i) + 1);
    }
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

}  // namespace
