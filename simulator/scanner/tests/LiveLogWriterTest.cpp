// The writing end of the live log channels, against readers and writers in other processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ControlLog.h"
#include "LiveLogWriter.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectAccess.h"
#include "platform/SharedMemory.h"
#include "testsupport/FileBytes.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestUsers.h"

namespace {

using simscanner::LiveLogWriter;

// PeerPath gives the helper program fixed at build time through LIVELOG_PEER_PATH. Each
// PeerProcess below runs it with a verb ("write", "read", "hold", "log") and that verb's
// arguments, and talks to it one line at a time.
std::string PeerPath() {
    return std::string(LIVELOG_PEER_PATH);
}

// Header mirrors the six 32-bit integers at the start of a channel block, 24 bytes in all: total
// block size, slot size, slot count, entry count, and the slots of the oldest and newest entry.
// The last three start at byte 12, which is where the tests below write to spoil or reset the
// ring.
struct Header {
    std::int32_t total, slot, capacity, count, oldest, newest;
};

// Reads a channel's block directly, as a viewer would.
class Block {
public:
    // The block is mapped read-only, as a viewer maps it. ok_ is false when no object has that
    // name or the mapping fails. Head() reads the mapping without checking, so tests assert Ok()
    // before reading.
    explicit Block(const std::string& name) {
        ok_ = memory_.OpenExisting(name, platform::SharedMemory::Access::ReadOnly) &&
              memory_.Map() != nullptr;
    }
    bool Ok() const { return ok_; }
    Header Head() const {
        Header h{};
        std::memcpy(&h, memory_.Data(), sizeof h);
        return h;
    }
    // Slot i starts right after the 24-byte header, at 24 + i * slot. With slot 255 and i 2 that
    // is offset 534. The text ends at the first NUL or after slot bytes, whichever comes first.
    std::string Slot(int i) const {
        const Header h = Head();
        const char* p = static_cast<const char*>(memory_.Data()) + 24 +
                        static_cast<std::size_t>(i) * static_cast<std::size_t>(h.slot);
        return std::string(p, strnlen(p, static_cast<std::size_t>(h.slot)));
    }
    // Collects count entries starting at oldest and wraps to slot 0 at capacity. With capacity
    // 5000, oldest 1000 and count 5000, it reads slots 1000..4999 and then 0..999, oldest first.
    std::vector<std::string> Entries() const {
        const Header h = Head();
        std::vector<std::string> out;
        int cursor = h.oldest;
        for (int i = 0; i < h.count; ++i) {
            out.push_back(Slot(cursor));
            cursor = cursor + 1 >= h.capacity ? 0 : cursor + 1;
        }
        return out;
    }

private:
    platform::SharedMemory memory_;
    bool ok_ = false;
};

class LiveLogWriterTest : public ::testing::Test {
protected:
    // TearDown removes all three memory names, including the "Global\" one, and each name's
    // "<name>Semaphore" semaphore. Without this, a block or a taken semaphore left by one test
    // would be picked up by the next.
    void SetUp() override { UsePrivateIpcNamespace(); }
    void TearDown() override {
        for (const char* n : {"ZelvarLog", "IQALog", "Global\\ZelvarLog"}) {
            platform::SharedMemory::Unlink(n);
            platform::NamedSemaphore::Unlink(std::string(n) + "Semaphore");
        }
    }
};

// 6000 entries go into a 5000-slot ring, so the first 1000 are overwritten. The oldest entry is in
// slot 1000, and the newest in slot (6000 - 1) mod 5000 = 999. The total is 24 + 5000 * 255 =
// 1275024. The peer reports "done" but waits for "quit", so the block still has a writer while it
// is read.
TEST_F(LiveLogWriterTest, WriterProcessWrapsTheRingAndTheHeaderSaysSo) {
    PeerProcess writer({PeerPath(), "write", "ZelvarLog", "6000", "entry"});
    ASSERT_EQ(writer.ReadLine(), "done");
    Block block("ZelvarLog");
    ASSERT_TRUE(block.Ok());
    const Header h = block.Head();
    EXPECT_EQ(h.total, 1275024);
    EXPECT_EQ(h.slot, 255);
    EXPECT_EQ(h.capacity, 5000);
    EXPECT_EQ(h.count, 5000);
    EXPECT_EQ(h.oldest, 1000);
    EXPECT_EQ(h.newest, 999);
    const auto entries = block.Entries();
    EXPECT_EQ(entries.front(), "entry 1000");
    EXPECT_EQ(entries.back(), "entry 5999");
    writer.WriteLine("quit");
    EXPECT_EQ(writer.Wait(), 0);
}

// The reader process gets the entries in order, oldest first, after a count line. The
// 400-character entry comes back as 254 characters: it was cut to fit a 255-byte slot with its
// terminating NUL.
TEST_F(LiveLogWriterTest, ReaderProcessSeesEntriesInOrderUnderTheSemaphore) {
    LiveLogWriter writer("IQALog");
    ASSERT_TRUE(writer.Open());
    const std::string longText(400, 'x');
    writer.Append("12:00:00.000 2 first");
    writer.Append("12:00:00.001 3 second");
    writer.Append(longText);
    PeerProcess reader({PeerPath(), "read", "IQALog"});
    EXPECT_EQ(reader.ReadLine(), "count 3");
    EXPECT_EQ(reader.ReadLine(), "12:00:00.000 2 first");
    EXPECT_EQ(reader.ReadLine(), "12:00:00.001 3 second");
    EXPECT_EQ(reader.ReadLine(), std::string(254, 'x')) << "cut to the slot";
    EXPECT_EQ(reader.Wait(), 0);
}

// Two processes append 2000 entries each to one channel. 4000 fits in 5000 slots, so nothing is
// overwritten. Entries from the two writers may interleave in any way, but each one must be
// exactly "tag n".
TEST_F(LiveLogWriterTest, TwoWriterProcessesNeverTearAnEntry) {
    PeerProcess a({PeerPath(), "write", "ZelvarLog", "2000", "alpha"});
    PeerProcess b({PeerPath(), "write", "ZelvarLog", "2000", "bravo"});
    ASSERT_EQ(a.ReadLine(), "done");
    ASSERT_EQ(b.ReadLine(), "done");
    Block block("ZelvarLog");
    ASSERT_TRUE(block.Ok());
    const auto entries = block.Entries();
    ASSERT_EQ(entries.size(), 4000u);
    std::map<std::string, int> next;
    for (const auto& e : entries) {
        const auto space = e.find(' ');
        ASSERT_NE(space, std::string::npos) << e;
        const std::string tag = e.substr(0, space);
        ASSERT_TRUE(tag == "alpha" || tag == "bravo") << e;
        // next[tag] starts at 0 through the map's default, so each writer's numbers must run 0, 1,
        // 2, … with none lost, doubled or reordered.
        EXPECT_EQ(std::stoi(e.substr(space + 1)), next[tag]++) << "each writer's order kept";
    }
    a.WriteLine("quit");
    b.WriteLine("quit");
    a.Wait();
    b.Wait();
}

// Each case puts a block of the given size and header in place before the writer opens it. A
// header whose total matches the size and whose slots fit is used as it stands (200 slots of 100
// bytes). Any other header is replaced by the 5000 x 255 layout if the block holds 1275024 bytes,
// and the open fails otherwise.
TEST_F(LiveLogWriterTest, ExistingBlocksAreUsedAsTheirHeaderSaysOrStartedAfresh) {
    struct Case {
        const char* name;
        std::size_t size;
        Header header;
        bool opens;
        int capacity;
        int slot;
    } cases[] = {
        {"a viewer's 200 x 100 block",
         24 + 200 * 100,
         {24 + 200 * 100, 100, 200, 0, 0, -1},
         true,
         200,
         100},
        {"a garbage header in a full-size block",
         1275024,
         {7, -3, 99999, 5, 77, 12},
         true,
         5000,
         255},
        {"a garbage header in a small block", 100, {100, 1, 1000000, 0, 0, -1}, false, 0, 0},
        // Consistent in itself, but with more slots than the block holds.
        {"more slots than a full-size block holds",
         1275024,
         {24 + 6000 * 255, 255, 6000, 0, 0, -1},
         true,
         5000,
         255},
        {"more slots than a small block holds",
         24 + 100 * 255,
         {24 + 200 * 255, 255, 200, 0, 0, -1},
         false,
         0,
         0},
    };
    // In case 4, 24 + 6000 * 255 is more than the 1275024 bytes that exist, so the header is
    // rejected and the default layout still fits. In case 5, 200 slots of 255 do not fit in 24 +
    // 100 * 255 bytes, and the block is too small for the default, so Open fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is unlinked first so that CreateOrOpen makes a new block of this case's size
        // and does not reuse the previous case's block.
        platform::SharedMemory::Unlink("ZelvarLog");
        platform::SharedMemory made;
        ASSERT_TRUE(made.CreateOrOpen("ZelvarLog", c.size));
        std::memcpy(made.Map(), &c.header, sizeof c.header);
        LiveLogWriter writer("ZelvarLog");
        ASSERT_EQ(writer.Open(), c.opens);
        if (c.opens) {
            EXPECT_EQ(writer.Capacity(), c.capacity);
            EXPECT_EQ(writer.SlotSize(), c.slot);
            ASSERT_TRUE(writer.Append("hello"));
            Block block("ZelvarLog");
            EXPECT_EQ(block.Head().count, 1);
            // In every case that opens, the ring starts empty. Case 1's header already has count 0
            // and newest -1, and the replaced headers are reset. The one append is therefore the
            // only entry.
            EXPECT_EQ(block.Entries(), std::vector<std::string>{"hello"});
        }
    }
}

// The viewer's clear is simulated while the writer stays open: every slot is zeroed, and count,
// oldest and newest are set to 0, 0, -1. The next append goes to slot 0 and not to slot 7, which
// shows the writer takes the ring position from the block and not from a copy of its own. The
// memset assumes the default 5000 x 255 layout.
TEST_F(LiveLogWriterTest, EmptiedByTheViewerTheNextEntryGoesToSlotZero) {
    LiveLogWriter writer("ZelvarLog");
    ASSERT_TRUE(writer.Open());
    for (int i = 0; i < 7; ++i) {
        writer.Append("e" + std::to_string(i));
    }
    {
        platform::SharedMemory rw;
        ASSERT_TRUE(rw.OpenExisting("ZelvarLog", platform::SharedMemory::Access::ReadWrite));
        auto* base = static_cast<unsigned char*>(rw.Map());
        const std::int32_t reset[3] = {0, 0, -1};
        std::memset(base + 24, 0, 5000u * 255u);
        std::memcpy(base + 12, reset, sizeof reset);
    }
    writer.Append("after clear");
    Block block("ZelvarLog");
    EXPECT_EQ(block.Head().count, 1);
    EXPECT_EQ(block.Head().newest, 0);
    EXPECT_EQ(block.Slot(0), "after clear");
}

TEST_F(LiveLogWriterTest, RingFieldsSpoiledByAnotherProcessAreStartedAgain) {
    struct Case {
        std::int32_t count, oldest, newest;
    } cases[] = {{-1, 0, 3}, {6000, 0, 3}, {3, 5000, 2}, {3, 0, 77777}, {0, 0, 4}, {2, 0, -1}};
    for (const auto& c : cases) {
        LiveLogWriter writer("ZelvarLog");
        ASSERT_TRUE(writer.Open());
        writer.Append("one");
        {
            platform::SharedMemory rw;
            ASSERT_TRUE(rw.OpenExisting("ZelvarLog", platform::SharedMemory::Access::ReadWrite));
            const std::int32_t spoiled[3] = {c.count, c.oldest, c.newest};
            std::memcpy(static_cast<unsigned char*>(rw.Map()) + 12, spoiled, sizeof spoiled);
        }
        ASSERT_TRUE(writer.Append("two"));
        Block block("ZelvarLog");
        EXPECT_EQ(block.Head().count, 1);
        EXPECT_EQ(block.Head().newest, 0);
        EXPECT_EQ(block.Entries(), std::vector<std::string>{"two"});
    }
}

// A "Global\" block of 10 slots x 64 bytes is made first. The writer uses it with that header,
// reports IsGlobal, and never creates the plain "ZelvarLog" object.
TEST_F(LiveLogWriterTest, AGlobalBlockIsPreferred) {
    platform::SharedMemory global;
    ASSERT_TRUE(global.CreateOrOpen("Global\\ZelvarLog", 24 + 10 * 64));
    const Header h{24 + 10 * 64, 64, 10, 0, 0, -1};
    std::memcpy(global.Map(), &h, sizeof h);
    LiveLogWriter writer("ZelvarLog");
    ASSERT_TRUE(writer.Open());
    EXPECT_TRUE(writer.IsGlobal());
    writer.Append("to everyone");
    Block block("Global\\ZelvarLog");
    EXPECT_EQ(block.Entries(), std::vector<std::string>{"to everyone"});
    EXPECT_FALSE(Block("ZelvarLog").Ok());
}

// /dev/shm full (any local user can fill it): the channel cannot be made, which is said, and the
// writer's process goes on (a write through the new block's mapping used to kill it with SIGBUS).
TEST_F(LiveLogWriterTest, AFullObjectFolderIsAProblemNotACrash) {
    // The probe only tests whether a private mount namespace can put a 256 KiB tmpfs over
    // /dev/shm. unshare -m needs root, so if the probe fails the test is skipped.
    const std::string mount = "mount -t tmpfs -o size=256k,mode=1777 shm /dev/shm";
    PeerProcess probe(
        {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", mount}, true);
    if (probe.Wait() != 0) {
        GTEST_SKIP() << "no private mount namespace with a tmpfs over /dev/shm here "
                        "(unshare -m needs root)";
    }
    // Inside the namespace, head writes 1 MiB of zeros into the 256 KiB tmpfs and stops when it is
    // full; its error is hidden. exec "$@" then replaces the shell with the peer, whose arguments
    // follow "sh", which becomes $0. The peer asks for 3 entries.
    PeerProcess writer(
        {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
         mount + " && { head -c 1048576 /dev/zero > /dev/shm/fill 2>/dev/null; exec \"$@\"; }",
         "sh", PeerPath(), "write", "ZelvarLog", "3", "entry"},
        true);
    // The peer reports "open failed" and then one problem line naming the /dev/shm object and the
    // ENOSPC text.
    EXPECT_EQ(writer.ReadLine(), "open failed");
    const std::string problem = writer.ReadLine();
    EXPECT_TRUE(problem.starts_with("problem ZelvarLog: shared object /dev/shm/")) << problem;
    EXPECT_TRUE(problem.ends_with(" cannot be made: No space left on device")) << problem;
    const int status = writer.Wait();
    // The peer must exit normally with status 1. If it was killed, the message gives the signal
    // number.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A reader killed inside its entry leaves the semaphore taken for good. The writer waits for it
// once; after that it only tries it, writes every entry without it, and waits again only once
// the semaphore has been free and is taken again.
TEST_F(LiveLogWriterTest, AStuckSemaphoreCostsOneWaitAndNoEntry) {
    // A holder process takes the semaphore and is killed without releasing it. The first append
    // after that waits and times out, the other 19 only try the semaphore, and all 20 entries land
    // after "before", with a single timeout counted.
    LiveLogWriter writer("ZelvarLog");
    ASSERT_TRUE(writer.Open());
    ASSERT_TRUE(writer.Append("before"));
    {
        PeerProcess holder({PeerPath(), "hold", "ZelvarLog"});
        ASSERT_EQ(holder.ReadLine(), "held");
        holder.Kill();
        holder.Wait();
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(writer.Append("stuck " + std::to_string(i)));
    }
    EXPECT_EQ(writer.LockTimeouts(), 1);
    std::vector<std::string> expected{"before"};
    for (int i = 0; i < 20; ++i) {
        expected.push_back("stuck " + std::to_string(i));
    }
    EXPECT_EQ(Block("ZelvarLog").Entries(), expected);

    // Freed (say by a new holder's release), the semaphore is used again: a reader that holds
    // it now is waited for, and one that dies in it costs one more wait.
    platform::NamedSemaphore lock;
    ASSERT_TRUE(lock.OpenExisting("ZelvarLogSemaphore"));
    // Releasing through a second handle frees the semaphore. The next append takes it and gives it
    // back, which is why a new holder can report "held". Killing that holder costs one more
    // timeout, for 2 in all. The entries number 1 + 20 + 1 + 2 = 24.
    ASSERT_TRUE(lock.Release());
    ASSERT_TRUE(writer.Append("free again"));
    {
        PeerProcess holder({PeerPath(), "hold", "ZelvarLog"});
        ASSERT_EQ(holder.ReadLine(), "held") << "the writer gave the semaphore back";
        holder.Kill();
        holder.Wait();
    }
    ASSERT_TRUE(writer.Append("stuck again"));
    ASSERT_TRUE(writer.Append("and on"));
    EXPECT_EQ(writer.LockTimeouts(), 2);
    const auto entries = Block("ZelvarLog").Entries();
    ASSERT_EQ(entries.size(), 24u);
    EXPECT_EQ(entries.back(), "and on");
}

// The control's log with its channel's semaphore stuck: every entry reaches the file and the
// channel.
TEST_F(LiveLogWriterTest, TheControlLogKeepsWritingWithAStuckSemaphore) {
    // ControlLog writes each entry both to Zelvar.log and to the ZelvarLog channel. With the
    // channel's semaphore stuck, all 10 entries still appear in both places. In each one,
    // kSourceControl shows as the " 2 " after the timestamp, and in the file each entry ends in CR
    // LF.
    TempFolder temp;
    simscanner::ControlLog log(temp.Path() / "Zelvar.log", "ZelvarLog");
    ASSERT_TRUE(log.Open());
    ASSERT_TRUE(log.ChannelOpen());
    {
        PeerProcess holder({PeerPath(), "hold", "ZelvarLog"});
        ASSERT_EQ(holder.ReadLine(), "held");
        holder.Kill();
        holder.Wait();
    }
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(log.Write(simscanner::kSourceControl, "entry " + std::to_string(i)));
    }
    const std::string file = FileBytes(temp.Path() / "Zelvar.log");
    const auto entries = Block("ZelvarLog").Entries();
    ASSERT_EQ(entries.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const std::string text = " 2 entry " + std::to_string(i);
        EXPECT_NE(file.find(text + "\r\n"), std::string::npos) << text;
        EXPECT_NE(entries[static_cast<std::size_t>(i)].find(text), std::string::npos) << text;
    }
}

// The group's channel stays while any member's writer has it: the member who made it quits, and
// the other member's entries still reach it, where every viewer finds them.
TEST_F(LiveLogWriterTest, AGroupChannelStaysWhileAWriterHasIt) {
    // When there are no other accounts to run peers as, TestUsers::Get returns null and fills in
    // why, and the test is skipped.
    std::string why;
    const TestUsers* users = TestUsers::Get(&why);
    if (users == nullptr) {
        GTEST_SKIP() << "no other users to test with: " << why;
    }
    ::setenv(platform::kGroupEnvVar, users->group.c_str(), 1);
    TempFolder temp;
    // The folder is made writable for everyone so that peers running as other users can create
    // their log files in it.
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0777), 0);
    const auto logAs = [&](const TestUser& user, const char* file, const char* tag) {
        return PeerProcess(AsUser(
            user, {PeerPath(), "log", (temp.Path() / file).string(), "ZelvarLog", "2", tag}));
    };
    // Each "log" peer writes two tagged entries to its own file and to the channel, answers
    // "logged", and then waits for more commands.
    PeerProcess maker = logAs(users->member, "a.log", "alpha");
    ASSERT_EQ(maker.ReadLine(), "logged");
    PeerProcess other = logAs(users->otherMember, "b.log", "bravo");
    ASSERT_EQ(other.ReadLine(), "logged");
    // path is the file that backs the Global block. It must belong to the member who made it and
    // carry the test group's gid, with mode 0660: read and write for owner and group, nothing for
    // others.
    const std::string path =
        std::string(platform::kObjectFolder) + "/" +
        platform::ObjectFileName("Global\\ZelvarLog", platform::ObjectKind::SharedMemory);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_uid, users->member.uid);
    EXPECT_EQ(info.st_gid, users->gid);
    EXPECT_EQ(info.st_mode & 07777, 0660u);

    maker.WriteLine("quit");
    EXPECT_EQ(maker.Wait(), 0);
    // "more 2 charlie" has the remaining peer log two more entries. After 2 alpha and 2 bravo
    // entries, these are entries 4 and 5 of 6, and they arrive after the maker has quit.
    other.WriteLine("more 2 charlie");
    ASSERT_EQ(other.ReadLine(), "logged");
    {
        Block block("Global\\ZelvarLog");
        ASSERT_TRUE(block.Ok()) << "the channel went with the member who made it";
        const auto entries = block.Entries();
        ASSERT_EQ(entries.size(), 6u);
        EXPECT_TRUE(entries[4].ends_with(" 2 charlie 0")) << entries[4];
        EXPECT_TRUE(entries[5].ends_with(" 2 charlie 1")) << entries[5];
    }
    other.WriteLine("quit");
    EXPECT_EQ(other.Wait(), 0);
    // Once the last writer quits, the object file no longer exists.
    EXPECT_NE(::stat(path.c_str(), &info), 0) << "left behind by the last writer";
    ::setenv(platform::kGroupEnvVar, testsupport::kNoSuchGroup, 1);
}

}  // namespace
