/*
 * Runs the named blocks, semaphores, mutexes and segments across processes. Each test starts the
 * peer program through Peer, reads the one-line facts it prints, and writes a line to let it go
 * on, while this process opens the same names to check what the peer made or holds. SetUp calls
 * UsePrivateIpcNamespace before every test. Order matters throughout: a test reads a peer's first
 * line before it acts, because that line is the only sign that the peer has reached the point
 * where it holds its object.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/NamedMutex.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectAccess.h"
#include "platform/ObjectNames.h"
#include "platform/SharedMemory.h"
#include "platform/SharedSegment.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/PeerProcess.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

class Ipc : public ::testing::Test {
protected:
    void SetUp() override { UsePrivateIpcNamespace(); }
    // Puts the peer program's path first, so that args read as the command word followed by its
    // arguments, which is how the peer's main takes them from argv[1] onward.
    static PeerProcess Peer(std::vector<std::string> args) {
        args.insert(args.begin(), PLATFORM_IPC_PEER);
        return PeerProcess(args);
    }
};

TEST_F(Ipc, NamesKeepNamespacesAndKindsApart) {
    const std::string local = PosixObjectName("ZelvarLog", ObjectKind::SharedMemory);
    const std::string global = PosixObjectName("Global\\ZelvarLog", ObjectKind::SharedMemory);
    EXPECT_NE(local, global);
    EXPECT_NE(local, PosixObjectName("ZelvarLog", ObjectKind::Semaphore));
    // A machine-wide name holds .g and the kind word; a local one holds .u and this user's id, so
    // the local names of two users differ.
    EXPECT_NE(global.find(".g.shm.ZelvarLog"), std::string::npos);
    EXPECT_NE(local.find(".u" + std::to_string(::getuid()) + ".shm.ZelvarLog"), std::string::npos);
    // The search starts at index 1, so a leading slash is allowed; the slash in the input must not
    // appear anywhere after it.
    EXPECT_EQ(PosixObjectName("a/b%", ObjectKind::Mutex).find('/', 1), std::string::npos);
    EXPECT_TRUE(IsGlobalName("Global\\X"));
    // Only a leading prefix counts; the same text later in a name does not make it machine-wide.
    EXPECT_FALSE(IsGlobalName("XGlobal\\"));
}

TEST_F(Ipc, BlockCreatedInOneProcessIsReadInAnother) {
    // The peer creates a 1000-byte block, fills every byte with 7, prints created and keeps the
    // block open until told.
    PeerProcess writer = Peer({"shm-create", "Global\\Chan", "1000", "7"});
    ASSERT_EQ(writer.ReadLine(), "created");

    // This process sees the same bytes and the real size.
    SharedMemory block;
    ASSERT_TRUE(block.OpenExisting("Global\\Chan", SharedMemory::Access::ReadOnly));
    // The size is the creator's 1000 bytes.
    ASSERT_EQ(block.ActualSize(), 1000u);
    const auto* data = static_cast<const unsigned char*>(block.Map());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[0], 7);
    EXPECT_EQ(data[999], 7);
    // A header claiming more than the block holds must be caught before mapping.
    SharedMemory again;
    ASSERT_TRUE(again.OpenExisting("Global\\Chan", SharedMemory::Access::ReadOnly));
    // Asking to map 4096 bytes of a 1000-byte block returns null instead of a mapping past its
    // end.
    EXPECT_EQ(again.Map(4096), nullptr);
    // The local namespace is a different place.
    SharedMemory local;
    // Without the prefix, the name is looked up in this user's own namespace, where nothing was
    // made.
    EXPECT_FALSE(local.OpenExisting("Chan", SharedMemory::Access::ReadOnly));

    // A third process reads it too.
    PeerProcess reader = Peer({"shm-read", "Global\\Chan"});
    // 1000 bytes of 7 sum to 7000, so the reader saw the full size with every byte filled.
    EXPECT_EQ(reader.ReadLine(), "size 1000 sum 7000");
    EXPECT_EQ(reader.Wait(), 0);

    // The creator ends; this process still has the block, so it stays until it lets it go.
    writer.WriteLine("go");
    // Once the writer has exited, the name must still open while block or still is open here.
    EXPECT_EQ(writer.Wait(), 0);
    again.Close();
    SharedMemory still;
    EXPECT_TRUE(still.OpenExisting("Global\\Chan", SharedMemory::Access::ReadOnly));
    still.Close();
    block.Close();
    SharedMemory gone;
    // Only after the last handle in any process closes does the open fail, with ENOENT: the name
    // went with its last user.
    EXPECT_FALSE(gone.OpenExisting("Global\\Chan", SharedMemory::Access::ReadOnly));
    EXPECT_EQ(gone.LastError(), ENOENT);
}

TEST_F(Ipc, SecondCreatorOpensTheExistingBlockAndKeepsItsSize) {
    SharedMemory first;
    ASSERT_TRUE(first.CreateOrOpen("Blk", 200));
    EXPECT_TRUE(first.Created());
    // The peer asks for 5000 bytes; because the block exists, it prints existed, and the size
    // stays at the first creator's 200.
    PeerProcess other = Peer({"shm-create", "Blk", "5000", "1"});
    EXPECT_EQ(other.ReadLine(), "existed");
    EXPECT_EQ(first.ActualSize(), 200u);
    other.WriteLine("go");
    EXPECT_EQ(other.Wait(), 0);
    // The peer's close left the block to this process, which still has it open.
    SharedMemory still;
    EXPECT_TRUE(still.OpenExisting("Blk", SharedMemory::Access::ReadOnly));
    first.Close();
    still.Close();
    // With both handles closed the block is gone, even when the same object is used to open it
    // again.
    EXPECT_FALSE(still.OpenExisting("Blk", SharedMemory::Access::ReadOnly));
}

TEST_F(Ipc, CreatedObjectsGetTheirSharingsGroupAndModeWhateverTheUmask) {
    // A group this process belongs to other than its own, so that giving it is seen.
    gid_t other = ::getegid();
    if (::geteuid() == 0) {
        if (const group* daemon = ::getgrnam("daemon")) {
            other = daemon->gr_gid;
        }
    } else {
        gid_t groups[64];
        const int n = ::getgroups(64, groups);
        for (int i = 0; i < n; ++i) {
            other = groups[i] != ::getegid() ? groups[i] : other;
        }
    }
    const group* otherGroup = ::getgrgid(other);
    ASSERT_NE(otherGroup, nullptr);
    // A 077 umask strips all group bits from a mode made through it, so a 0660 result shows that
    // the mode was set explicitly.
    const mode_t savedMask = ::umask(077);
    struct Case {
        const char* name;
        std::string groupName;
        mode_t mode;
        gid_t gid;
    };
    // A local name stays 0600 in the own group whatever group is set. A machine-wide name stays
    // the same with a group nobody has, and becomes 0660 in that group when the group is real.
    for (const Case& c : {Case{"Perm", otherGroup->gr_name, 0600, ::getegid()},
                          Case{"Global\\Perm", testsupport::kNoSuchGroup, 0600, ::getegid()},
                          Case{"Global\\Perm", otherGroup->gr_name, 0660, other}}) {
        SCOPED_TRACE(std::string(c.name) + " " + c.groupName);
        ::setenv(kGroupEnvVar, c.groupName.c_str(), 1);
        SharedMemory block;
        ASSERT_TRUE(block.CreateOrOpen(c.name, 64));
        NamedSemaphore semaphore;
        ASSERT_TRUE(semaphore.CreateOrOpen(c.name, 1));
        NamedMutex mutex;
        ASSERT_TRUE(mutex.Open(c.name));
        SharedSegment segment;
        ASSERT_TRUE(segment.Attach(c.name, 64));
        for (ObjectKind kind : {ObjectKind::SharedMemory, ObjectKind::Semaphore, ObjectKind::Mutex,
                                ObjectKind::Segment}) {
            const auto path = std::string(kObjectFolder) + "/" + ObjectFileName(c.name, kind);
            struct stat info {};
            // Every one of the four kinds must have a file of its own in the object folder.
            ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
            EXPECT_EQ(info.st_mode & 07777, c.mode) << path;
            EXPECT_EQ(info.st_gid, c.gid) << path;
            EXPECT_EQ(info.st_uid, ::geteuid()) << path;
            ::unlink(path.c_str());
        }
    }
    ::umask(savedMask);
    ::setenv(kGroupEnvVar, testsupport::kNoSuchGroup, 1);
}

TEST_F(Ipc, SemaphoreSerialisesTwoProcesses) {
    NamedSemaphore sem;
    ASSERT_TRUE(sem.CreateOrOpen("Global\\ChanSemaphore", 1));
    // The peer opens the existing semaphore, whose count is 1, and takes that one count.
    PeerProcess holder = Peer({"sem-hold", "Global\\ChanSemaphore"});
    ASSERT_EQ(holder.ReadLine(), "held");
    // With the only count held elsewhere, a 100 ms wait runs out.
    EXPECT_EQ(sem.WaitFor(100ms), NamedSemaphore::WaitResult::TimedOut);
    holder.WriteLine("go");
    EXPECT_EQ(holder.ReadLine(), "released");
    EXPECT_EQ(sem.WaitFor(5s), NamedSemaphore::WaitResult::Acquired);
    EXPECT_TRUE(sem.Release());

    NamedSemaphore missing;
    EXPECT_FALSE(missing.OpenExisting("NoSuchSemaphore"));
    // After a failed OpenExisting the object reports Failed on Wait instead of blocking.
    EXPECT_EQ(missing.Wait(), NamedSemaphore::WaitResult::Failed);
}

TEST_F(Ipc, SemaphoreCreateOrOpenKeepsTheCount) {
    NamedSemaphore a;
    ASSERT_TRUE(a.CreateOrOpen("Count", 1));
    NamedSemaphore b;
    // The initial count of 5 is ignored because the semaphore exists: b takes its single count, so
    // a finds none at once.
    ASSERT_TRUE(b.CreateOrOpen("Count", 5));
    EXPECT_FALSE(b.Created());
    EXPECT_EQ(b.WaitFor(0ms), NamedSemaphore::WaitResult::Acquired);
    EXPECT_EQ(a.WaitFor(0ms), NamedSemaphore::WaitResult::TimedOut);
}

TEST_F(Ipc, MutexKilledHolderLeavesItAbandonedForTheNextWaiter) {
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Open("ReadMutex"));
    PeerProcess holder = Peer({"mutex-hold", "ReadMutex"});
    ASSERT_EQ(holder.ReadLine(), "held");

    // Held elsewhere: a timed wait runs out, here and in a third process.
    EXPECT_EQ(mutex.Lock(50ms), NamedMutex::LockResult::TimedOut);
    // mutex-try makes one 50 ms attempt in a third process and prints timeout.
    PeerProcess tryer = Peer({"mutex-try", "ReadMutex", "50"});
    EXPECT_EQ(tryer.ReadLine(), "timeout");

    // A waiter without a time limit is woken when the holder is killed.
    NamedMutex::LockResult waited = NamedMutex::LockResult::Failed;
    // The thread opens its own handle and locks with no time limit, so it can return only once the
    // holder is gone.
    std::thread waiter([&] {
        NamedMutex other;
        ASSERT_TRUE(other.Open("ReadMutex"));
        waited = other.Lock();
        other.Unlock();
    });
    // The pause gives the thread time to reach its Lock before the kill, so the waiter is the one
    // that sees Abandoned.
    std::this_thread::sleep_for(50ms);
    holder.Kill(SIGKILL);
    // WIFSIGNALED confirms that the peer died from the signal and did not unlock and exit.
    EXPECT_TRUE(WIFSIGNALED(holder.Wait()));
    waiter.join();
    EXPECT_EQ(waited, NamedMutex::LockResult::Abandoned);

    // Once taken over, it is a normal mutex again.
    EXPECT_EQ(mutex.Lock(1s), NamedMutex::LockResult::Acquired);
    EXPECT_TRUE(mutex.Unlock());
    PeerProcess after = Peer({"mutex-try", "ReadMutex", "1000"});
    EXPECT_EQ(after.ReadLine(), "acquired");
    NamedMutex::Unlink("ReadMutex");
}

TEST_F(Ipc, MutexKilledHolderWithNobodyWaitingIsAbandonedOnNextLock) {
    // This process has the mutex open, so it outlives its killed holder.
    NamedMutex kept;
    ASSERT_TRUE(kept.Open("WriteMutex"));
    PeerProcess holder = Peer({"mutex-hold", "WriteMutex"});
    ASSERT_EQ(holder.ReadLine(), "held");
    holder.Kill(SIGKILL);
    holder.Wait();
    // Nobody was waiting when the holder died, so the first later locker, here another process,
    // gets abandoned and unlocks.
    PeerProcess next = Peer({"mutex-try", "WriteMutex", "1000"});
    EXPECT_EQ(next.ReadLine(), "abandoned");
    // Abandoned is reported once only; the next locker gets a plain acquired.
    PeerProcess third = Peer({"mutex-try", "WriteMutex", "1000"});
    EXPECT_EQ(third.ReadLine(), "acquired");
    NamedMutex::Unlink("WriteMutex");
}

TEST_F(Ipc, MutexIsRecursiveForItsOwnerAndReleasedNormally) {
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Open("Rec"));
    ASSERT_EQ(mutex.Lock(), NamedMutex::LockResult::Acquired);
    // The owner's second lock succeeds at once, so the mutex is now held twice.
    ASSERT_EQ(mutex.Lock(10ms), NamedMutex::LockResult::Acquired);
    ASSERT_TRUE(mutex.Unlock());
    {
        // After one Unlock the mutex is still held once, so another process's 50 ms try runs out.
        PeerProcess peer = Peer({"mutex-try", "Rec", "50"});
        EXPECT_EQ(peer.ReadLine(), "timeout");
    }
    // The second Unlock matches the second Lock and frees the mutex for the peer.
    ASSERT_TRUE(mutex.Unlock());
    PeerProcess holder = Peer({"mutex-hold", "Rec"});
    ASSERT_EQ(holder.ReadLine(), "held");
    holder.WriteLine("go");
    EXPECT_EQ(holder.ReadLine(), "released");
    EXPECT_EQ(mutex.Lock(1s), NamedMutex::LockResult::Acquired);
    mutex.Unlock();
    NamedMutex::Unlink("Rec");
}

TEST_F(Ipc, SegmentLivesWhileAnyProcessHasItAttached) {
    PeerProcess a = Peer({"seg-attach", "DravikShared"});
    // Each peer adds 1 to the first word: the fresh segment starts at 0 and a makes it 1.
    ASSERT_EQ(a.ReadLine(), "fresh 1");
    PeerProcess b = Peer({"seg-attach", "DravikShared"});
    // b joins a's segment and makes the word 2.
    ASSERT_EQ(b.ReadLine(), "joined 2");
    {
        SharedSegment here;
        ASSERT_TRUE(here.Attach("DravikShared", 64));
        EXPECT_FALSE(here.StartedFresh());
        // Attaching here does not reset or add, so the word stays 2.
        EXPECT_EQ(*static_cast<std::uint32_t*>(here.Data()), 2u);
    }
    a.WriteLine("go");
    EXPECT_EQ(a.ReadLine(), "detached");
    PeerProcess c = Peer({"seg-attach", "DravikShared"});
    // c joins while b is still attached: 2 + 1 = 3.
    ASSERT_EQ(c.ReadLine(), "joined 3");
    // b dies without detaching; c detaches last and takes the segment with it.
    b.Kill(SIGKILL);
    b.Wait();
    c.WriteLine("go");
    EXPECT_EQ(c.ReadLine(), "detached");
    PeerProcess d = Peer({"seg-attach", "DravikShared"});
    EXPECT_EQ(d.ReadLine(), "fresh 1");
}

TEST_F(Ipc, SegmentLeftByKilledProcessesStartsFresh) {
    PeerProcess a = Peer({"seg-attach", "Stale"});
    ASSERT_EQ(a.ReadLine(), "fresh 1");
    PeerProcess b = Peer({"seg-attach", "Stale"});
    ASSERT_EQ(b.ReadLine(), "joined 2");
    // Both attached processes die without detaching.
    a.Kill(SIGKILL);
    b.Kill(SIGKILL);
    a.Wait();
    b.Wait();
    SharedSegment here;
    ASSERT_TRUE(here.Attach("Stale", 64));
    // With no live process attached, the next Attach starts fresh and finds the first word at
    // zero.
    EXPECT_TRUE(here.StartedFresh());
    EXPECT_EQ(*static_cast<std::uint32_t*>(here.Data()), 0u);
}

}  // namespace
