// How long named objects live, what becomes of objects that outlived every process or that
// someone else put under their names, and objects on a full /dev/shm: real second processes, real
// other users, a real full tmpfs in a private mount namespace.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/NamedMutex.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectAccess.h"
#include "platform/ObjectNames.h"
#include "platform/SharedMemory.h"
#include "platform/SharedSegment.h"
#include "platform/SystemError.h"
#include "testsupport/FileBytes.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TestUsers.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Tests how named shared memory blocks, semaphores, mutexes and segments live across real peer
// processes: when they vanish, what the next opener does with one a killed process left, and how
// objects with two names, too few bytes, a held lock, a foreign owner or a full /dev/shm are
// refused, made again or reported. Each peer prints one answer line ("created", "existed",
// "refused …", "error …") and keeps its object until it reads "go". SetUp calls
// UsePrivateIpcNamespace and ForgetReportsMade before every test, and TearDown resets the group
// variable. ObjectLifeUsers adds real users from TestUsers and skips when there are none.
constexpr uid_t kStranger = 4242424;  // a user id nobody has

// The four kinds every per-kind loop below runs through; each loop body is independent, so the
// order carries no meaning.
const std::vector<ObjectKind> kKinds = {ObjectKind::SharedMemory, ObjectKind::Semaphore,
                                        ObjectKind::Mutex, ObjectKind::Segment};

// The word the peer program takes on its command line for a kind; it is also used in trace labels
// and in the expected file name of an outsider's object.
const char* KindWord(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::SharedMemory:
            return "shm";
        case ObjectKind::Semaphore:
            return "sem";
        case ObjectKind::Mutex:
            return "mtx";
        case ObjectKind::Segment:
            return "seg";
    }
    // Reached only for a value outside the four enumerators, which the switch does not cover.
    return "?";
}

// Full path of an object's file in kObjectFolder, named as ObjectFileName names it; group-folder
// objects are located through Folder() and GroupObjectFileName instead.
std::string PathOf(std::string_view name, ObjectKind kind) {
    return std::string(kObjectFolder) + "/" + ObjectFileName(name, kind);
}

// lstat rather than stat, so a dangling symlink still counts as present.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The lstat result is not checked: a missing path yields an all-zero stat, so st_uid reads 0 and
// st_size reads 0.
struct stat StatOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

bool StartsWith(const std::string& text, const std::string& start) {
    // rfind starting at position 0 can only match at the very start, so this is a prefix test; an
    // empty prefix always matches.
    return text.rfind(start, 0) == 0;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A file of 64 'P's at `path`, with this owner, group and mode: what an earlier run, another
// program or another user left there.
void Plant(const std::string& path, uid_t owner, gid_t group, mode_t mode, std::size_t size = 64) {
    // O_EXCL makes planting fail if anything is already at the path. The file is created 0600 and
    // only then given the requested owner and mode, so those are exactly as asked and not masked
    // by the umask.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    // The 'P' bytes let later checks tell whether the planted file was left alone (FileBytes still
    // 64 'P's) or replaced.
    ASSERT_EQ(::write(fd, std::string(size, 'P').data(), size), static_cast<ssize_t>(size));
    ASSERT_EQ(::fchown(fd, owner, group), 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

// Whether process `pid` has a descriptor open on `path`.
bool HasOpen(pid_t pid, const std::string& path) {
    // Scans the peer's /proc fd links. The error_code overloads turn a vanished process or an
    // unreadable folder into an empty loop and false, never an exception.
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // An exact string match, so the path must be spelled as the kernel shows it; a link to an
        // unlinked file reads with a " (deleted)" suffix and no longer matches.
        if (fs::read_symlink(entry.path(), ec).string() == path) {
            return true;
        }
    }
    return false;
}

class ObjectLife : public ::testing::Test {
protected:
    void SetUp() override {
        UsePrivateIpcNamespace();
        ForgetReportsMade();
    }
    // setenv is process-wide, so without this reset the group a test chose would carry into the
    // next test; tests that want a real group set it themselves.
    void TearDown() override { ::setenv(kGroupEnvVar, testsupport::kNoSuchGroup, 1); }
    static std::vector<std::string> PeerArgs(std::vector<std::string> args) {
        // Prepends the peer program's path; used both for plain peers and inside the unshare and
        // AsUser command lines.
        args.insert(args.begin(), PLATFORM_IPC_PEER);
        return args;
    }
    static PeerProcess Peer(std::vector<std::string> args, bool withStderr = false) {
        return PeerProcess(PeerArgs(std::move(args)), withStderr);
    }
    static std::string OwnGroupName() {
        // getgrgid returns null when the effective gid has no group entry; the name is then empty.
        const group* own = ::getgrgid(::getegid());
        return own != nullptr ? own->gr_name : "";
    }
};

TEST_F(ObjectLife, EveryKindGoesAwayWithTheLastProcessThatHasItOpen) {
    // Each kind is run once with a group that does not exist and once with the caller's own group.
    for (const std::string& group : {std::string(testsupport::kNoSuchGroup), OwnGroupName()}) {
        ::setenv(kGroupEnvVar, group.c_str(), 1);
        for (ObjectKind kind : kKinds) {
            SCOPED_TRACE(std::string(KindWord(kind)) + ", group " + group);
            const std::string path = PathOf("Global\\Life", kind);
            PeerProcess first = Peer({"open", KindWord(kind), "Global\\Life"});
            ASSERT_EQ(first.ReadLine(), "created");
            PeerProcess second = Peer({"open", KindWord(kind), "Global\\Life"});
            ASSERT_EQ(second.ReadLine(), "existed");
            first.WriteLine("go");
            EXPECT_EQ(first.Wait(), 0);
            // The first peer has closed, but the second still has the object open, so its file
            // must remain.
            EXPECT_TRUE(Exists(path)) << "gone while another process has it open";
            second.WriteLine("go");
            EXPECT_EQ(second.Wait(), 0);
            EXPECT_FALSE(Exists(path)) << "left behind by the last process";

            // One whose last user was killed stays, and the next one to use it takes it along.
            PeerProcess killed = Peer({"open", KindWord(kind), "Global\\Life"});
            // Kill ends the peer without its cleanup, so the file survives, which the next check
            // demands.
            ASSERT_EQ(killed.ReadLine(), "created");
            killed.Kill();
            killed.Wait();
            ASSERT_TRUE(Exists(path));
            PeerProcess next = Peer({"open", KindWord(kind), "Global\\Life"});
            // Shared memory is found and reused ("existed"), while the other three kinds, open in
            // no process, are made afresh and report "created".
            EXPECT_EQ(next.ReadLine(), kind == ObjectKind::SharedMemory ? "existed" : "created")
                << "a mutex, semaphore or segment nobody has open starts afresh";
            next.WriteLine("go");
            EXPECT_EQ(next.Wait(), 0);
            EXPECT_FALSE(Exists(path));
        }
    }
}

// As a Windows object with its last handle: what a killed holder left in a mutex or semaphore
// that nobody else had open is gone for the next process.
TEST_F(ObjectLife, AMutexOrSemaphoreAKilledHolderLeftStartsAfresh) {
    // The holder prints "held" while owning the mutex and is killed without releasing it; the next
    // peer must still acquire within the 1000 it is given.
    PeerProcess mutexHolder = Peer({"mutex-hold", "Fresh"});
    ASSERT_EQ(mutexHolder.ReadLine(), "held");
    mutexHolder.Kill();
    mutexHolder.Wait();
    PeerProcess next = Peer({"mutex-try", "Fresh", "1000"});
    EXPECT_EQ(next.ReadLine(), "acquired");
    EXPECT_EQ(next.Wait(), 0);
    EXPECT_FALSE(Exists(PathOf("Fresh", ObjectKind::Mutex)));

    PeerProcess taker = Peer({"sem-take", "Fresh"});
    ASSERT_EQ(taker.ReadLine(), "held");
    taker.Kill();
    taker.Wait();
    // The taker died holding the only count; a fresh object with count 1 must therefore be
    // available at once.
    NamedSemaphore semaphore;
    ASSERT_TRUE(semaphore.CreateOrOpen("Fresh", 1));
    EXPECT_EQ(semaphore.WaitFor(0ms), NamedSemaphore::WaitResult::Acquired);
    // While another process has it open, its count is its own.
    PeerProcess other = Peer({"sem-take", "Fresh"});
    EXPECT_EQ(other.ReadLine(1500), "") << "took a count nobody gave back";
}

// An opener that opened the file just before the last process left (and removed the name) must
// not stay alone on the unnamed object: the next opener would be alone too.
TEST_F(ObjectLife, AnOpenThatCrossesTheLastCloseStartsAgain) {
    // Staged race: a second opener blocks on the gate lock while the first and last process leaves
    // and removes the name.
    const std::string path = PathOf("Race", ObjectKind::Segment);
    PeerProcess first = Peer({"seg-attach", "Race"});
    // "fresh 1": a new segment with one process attached.
    ASSERT_EQ(first.ReadLine(), "fresh 1");
    // Holding the gate, as the last process does while it leaves.
    const int gate = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    // The exclusive flock on this descriptor is the gate the second peer will wait on after
    // opening the file.
    ASSERT_EQ(::flock(gate, LOCK_EX), 0);
    PeerProcess second = Peer({"seg-attach", "Race"});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polls /proc every millisecond for up to 5 s until the second peer has the file open, which
    // means it is now blocked on the gate.
    while (!HasOpen(second.Pid(), path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(HasOpen(second.Pid(), path)) << "the second process never opened the segment";
    // The first process leaves: its lock goes, and (holding the gate) its name.
    first.Kill();
    first.Wait();
    // Unlinking while still holding the gate mirrors what the last process does; the second peer
    // now holds a descriptor to a nameless file.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ::close(gate);
    // After the gate opens, the second peer must notice its file lost its name and start over on a
    // new file, reporting "fresh 1" again.
    EXPECT_EQ(second.ReadLine(), "fresh 1");
    PeerProcess third = Peer({"seg-attach", "Race"});
    // The third peer must join the second's new segment ("joined 2"); had the second stayed on the
    // unlinked file, the third would report "fresh 1".
    EXPECT_EQ(third.ReadLine(), "joined 2") << "the second and third process share nothing";
}

TEST_F(ObjectLife, AnObjectWithASecondNameIsRefused) {
    for (ObjectKind kind : kKinds) {
        SCOPED_TRACE(KindWord(kind));
        // A block with its bytes, linked under the name of an object of each kind.
        SharedMemory source;
        // This process keeps Source open, which is why the refusal also says a running process has
        // it open.
        ASSERT_TRUE(source.CreateOrOpen("Source", 4096));
        std::memset(source.Map(), 'C', 4096);
        const std::string target = PathOf("Target", kind);
        // A hard link gives the file two names, so its link count is 2 under the target name of
        // every kind.
        ASSERT_EQ(::link(PathOf("Source", ObjectKind::SharedMemory).c_str(), target.c_str()), 0);
        PeerProcess peer = Peer({"open", KindWord(kind), "Target"});
        const std::string answer = peer.ReadLine();
        EXPECT_TRUE(StartsWith(answer, "refused shared object " + target + " refused, owner "))
            << answer;
        EXPECT_TRUE(Has(answer, "it has 2 names")) << answer;
        EXPECT_TRUE(Has(answer, "a running process has it open")) << answer;
        peer.WriteLine("go");
        peer.Wait();
        // The refused object must be untouched: all 4096 'C' bytes are still there.
        EXPECT_EQ(FileBytes(target), std::string(4096, 'C'));
        ::unlink(target.c_str());
    }
}

TEST_F(ObjectLife, AGateHeldByAnotherProcessIsWaitedForAWhileThenReported) {
    for (ObjectKind kind : kKinds) {
        SCOPED_TRACE(KindWord(kind));
        PeerProcess maker = Peer({"open", KindWord(kind), "Stuck"});
        ASSERT_EQ(maker.ReadLine(), "created");
        const std::string path = PathOf("Stuck", kind);
        // The gate-at peer locks the object's gate and reports "locked" while keeping it.
        PeerProcess stuck = Peer({"gate-at", path});
        ASSERT_EQ(stuck.ReadLine(), "locked");
        const auto start = std::chrono::steady_clock::now();
        PeerProcess opener = Peer({"open", KindWord(kind), "Stuck"});
        // ReadLine is given 10000 so that the opener's wait of more than 2 s fits well inside it.
        const std::string answer = opener.ReadLine(10000);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(answer, "error " + std::to_string(ETIMEDOUT) + " shared object " + path +
                              ": another process has held it locked for more than 2 s");
        // Proves the opener really waited before giving up, rather than failing at once.
        EXPECT_GE(waited, 2s);
        opener.WriteLine("go");
        stuck.WriteLine("go");
        maker.WriteLine("go");
    }
}

// A semaphore object too small to hold a semaphore (an earlier or another program's) is never
// mapped: refused while a process has it open, else made again.
TEST_F(ObjectLife, ASemaphoreObjectTooSmallForASemaphoreIsNeverUsed) {
    const std::string path = PathOf("Small", ObjectKind::Semaphore);
    // A 4-byte file owned by this user, too short to hold a sem_t.
    Plant(path, ::geteuid(), ::getegid(), 0600, 4);
    PeerProcess holder = Peer({"hold-at", path});
    ASSERT_EQ(holder.ReadLine(), "holding");
    PeerProcess opener = Peer({"open", "sem", "Small"});
    const std::string answer = opener.ReadLine();
    EXPECT_TRUE(StartsWith(answer, "refused shared object " + path + " refused, owner ")) << answer;
    EXPECT_TRUE(Has(answer, "its 4 bytes cannot hold a semaphore; a running process has it open"))
        << answer;
    opener.WriteLine("go");
    opener.Wait();
    // Refused while held: the four planted bytes remain as they were.
    EXPECT_EQ(FileBytes(path), "PPPP");

    // A descriptor opened before replacement keeps pointing at the planted file, so it can be
    // checked afterwards that the file was replaced and not overwritten.
    const int planted = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    holder.WriteLine("go");
    holder.Wait();
    std::vector<std::string> reports;
    // Captures reports in this test instead of wherever they would otherwise go.
    SetReportSink([&](std::string_view caption, std::string_view text) {
        reports.push_back(std::string(caption) + ": " + std::string(text));
    });
    NamedSemaphore semaphore;
    EXPECT_TRUE(semaphore.CreateOrOpen("Small", 1)) << semaphore.LastErrorText();
    // Cleared before the checks, so no later report reaches a lambda that refers to this local
    // vector.
    SetReportSink({});
    EXPECT_EQ(semaphore.WaitFor(0ms), NamedSemaphore::WaitResult::Acquired);
    // The path now holds a new file sized for one sem_t.
    EXPECT_EQ(StatOf(path).st_size, static_cast<off_t>(sizeof(sem_t)));
    char bytes[8] = {};
    // The old file, reached through the kept descriptor, still holds exactly 4 bytes of 'P'.
    EXPECT_EQ(::pread(planted, bytes, sizeof bytes, 0), 4);
    EXPECT_EQ(std::string(bytes), "PPPP") << "the planted file was written";
    ::close(planted);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(StartsWith(reports[0], "Stale shared object replaced: " + path + " (owner "))
        << reports[0];
}

// /dev/shm full (any local user can fill it): making an object fails with ENOSPC and a report;
// nothing dies of SIGBUS, and objects made before are still opened and used.
TEST_F(ObjectLife, AFullObjectFolderIsAFailureNotACrash) {
    // unshare -m gives the peer a mount namespace of its own; private propagation keeps the small
    // tmpfs from showing up in the host's /dev/shm.
    const std::vector<std::string> unshare = {"/usr/bin/unshare", "-m", "--propagation", "private"};
    // A 256k tmpfs is small enough for the peer to fill; mode 1777 matches the usual /dev/shm.
    const std::string mount = "mount -t tmpfs -o size=256k,mode=1777 shm /dev/shm";
    {
        // Probe: the mount is tried once in a throwaway namespace, and any non-zero exit skips the
        // test.
        std::vector<std::string> probe = unshare;
        probe.insert(probe.end(), {"/bin/sh", "-c", mount});
        PeerProcess check(probe, true);
        if (check.Wait() != 0) {
            GTEST_SKIP() << "no private mount namespace with a tmpfs over /dev/shm here "
                            "(unshare -m needs root)";
        }
    }
    for (const std::string& group : {std::string(testsupport::kNoSuchGroup), OwnGroupName()}) {
        ::setenv(kGroupEnvVar, group.c_str(), 1);
        for (ObjectKind kind : kKinds) {
            SCOPED_TRACE(std::string(KindWord(kind)) + ", group " + group);
            std::vector<std::string> argv = unshare;
            // sh -c runs the mount and then execs "$@"; "sh" fills $0, so the peer's arguments
            // appended below become "$@".
            argv.insert(argv.end(), {"/bin/sh", "-c", mount + " && exec \"$@\"", "sh"});
            for (const std::string& arg : PeerArgs({"full", KindWord(kind), "Global\\Full"})) {
                argv.push_back(arg);
            }
            PeerProcess peer(argv, true);
            // The peer's lines: an object made before the tmpfs fills, the fill, a reopen of that
            // object, then a new object that must fail.
            EXPECT_EQ(peer.ReadLine(), "before created");
            EXPECT_EQ(peer.ReadLine(), "full");
            EXPECT_EQ(peer.ReadLine(), "again existed");
            const std::string made = peer.ReadLine();
            EXPECT_TRUE(StartsWith(
                made, "new error " + std::to_string(ENOSPC) + " shared object /dev/shm/"))
                << made;
            EXPECT_TRUE(Has(made, ": No space left on device")) << made;
            // Here the raw wait status is decoded; a kill by SIGBUS would show up as WIFSIGNALED
            // with its number.
            const int status = peer.Wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
    }
}

TEST_F(ObjectLife, AGroupFolderSomeoneElseMadeIsReportedAndTheObjectsAreTheUsersOwn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a folder of another user needs root";
    }
    const std::string group = OwnGroupName();
    ::setenv(kGroupEnvVar, group.c_str(), 1);
    const std::string folder = std::string(kObjectFolder) + "/" + GroupFolderName(group);
    // Removes leftovers so that mkdir below can succeed.
    fs::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chown(folder.c_str(), kStranger, ::getegid()), 0);
    // mkdir's mode is masked by the umask, so chmod sets 0777 exactly.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    std::vector<std::string> reports;
    SetReportSink([&](std::string_view caption, std::string_view text) {
        reports.push_back(std::string(caption) + ": " + std::string(text));
    });
    SharedMemory block;
    // Must still succeed, but in this user's own file in kObjectFolder rather than in the refused
    // group folder.
    const bool made = block.CreateOrOpen("Global\\Elsewhere", 64);
    SetReportSink({});
    ASSERT_TRUE(made) << block.LastErrorText();
    EXPECT_EQ(block.Path(), std::string(kObjectFolder) + "/" +
                                OwnObjectFileName("Global\\Elsewhere", ObjectKind::SharedMemory));
    EXPECT_EQ(StatOf(block.Path()).st_mode & 07777, 0600u);
    ASSERT_EQ(reports.size(), 1u);
    // uid 4242424 is kStranger, the owner set on the folder above.
    EXPECT_EQ(reports[0], "Machine-wide objects are this user's own: shared object folder " +
                              folder + " refused, owner uid 4242424, group " + group + " (gid " +
                              std::to_string(::getegid()) +
                              "), mode 0777: users outside the group have access to it; its "
                              "owner is neither root nor a member of " +
                              group +
                              "; only uid 4242424 or root can remove it; until it is "
                              "put right, this user's machine-wide objects are shared "
                              "with nobody");
    ::rmdir(folder.c_str());
}

// The rest needs real users: two members of a group and one user outside it.
class ObjectLifeUsers : public ObjectLife {
protected:
    // A GTEST_SKIP in SetUp skips the test body; the base SetUp has already run by then.
    void SetUp() override {
        ObjectLife::SetUp();
        std::string why;
        // On failure Get returns null and fills why with the reason.
        users_ = TestUsers::Get(&why);
        if (users_ == nullptr) {
            GTEST_SKIP() << "no other users to test with: " << why;
        }
        ::setenv(kGroupEnvVar, users_->group.c_str(), 1);
    }
    static PeerProcess PeerAs(const TestUser& user, std::vector<std::string> args,
                              bool withStderr = false) {
        // AsUser wraps the peer command line so that the peer runs as that user.
        return PeerProcess(AsUser(user, PeerArgs(std::move(args))), withStderr);
    }
    std::string Folder() const {
        // The group's folder in kObjectFolder, named by GroupFolderName.
        return std::string(kObjectFolder) + "/" + GroupFolderName(users_->group);
    }
    const TestUsers* users_ = nullptr;
};

// A user outside the group (or root) who used a machine-wide name first leaves the group's
// object alone: the group's objects are in the group's folder, where only root and the group
// make names, and the outsider's are its own.
TEST_F(ObjectLifeUsers, WhoeverComesFirstTheGroupGetsItsObjects) {
    for (ObjectKind kind : kKinds) {
        SCOPED_TRACE(KindWord(kind));
        PeerProcess outsider = PeerAs(users_->outsider, {"open", KindWord(kind), "Global\\Team"});
        ASSERT_EQ(outsider.ReadLine(), "created");
        PeerProcess where = PeerAs(users_->outsider, {"path", KindWord(kind), "Global\\Team"});
        const std::string outsiders = where.ReadLine();
        // Semaphore files carry the "sem." prefix that glibc gives named semaphores in /dev/shm;
        // the name also holds the test prefix, the user's uid, "g", the kind word and the bare
        // name.
        EXPECT_EQ(outsiders,
                  std::string(kObjectFolder) + "/" + (kind == ObjectKind::Semaphore ? "sem." : "") +
                      testsupport::PrivateIpcPrefix() + ".u" +
                      std::to_string(users_->outsider.uid) + ".g." + KindWord(kind) + ".Team");
        const struct stat theirs = StatOf(outsiders);
        EXPECT_EQ(theirs.st_uid, users_->outsider.uid);
        EXPECT_EQ(theirs.st_mode & 07777, 0600u);

        // Although the outsider came first, a member still creates the group's own object in the
        // group folder, owned by the member with group read and write.
        PeerProcess member = PeerAs(users_->member, {"open", KindWord(kind), "Global\\Team"});
        EXPECT_EQ(member.ReadLine(), "created");
        const std::string path = Folder() + "/" + GroupObjectFileName("Global\\Team", kind);
        const struct stat info = StatOf(path);
        EXPECT_EQ(info.st_uid, users_->member.uid);
        EXPECT_EQ(info.st_gid, users_->gid);
        EXPECT_EQ(info.st_mode & 07777, 0660u);
        PeerProcess other = PeerAs(users_->otherMember, {"open", KindWord(kind), "Global\\Team"});
        EXPECT_EQ(other.ReadLine(), "existed");
        // Root first: the group's object all the same.
        const std::string rootFirst = "Global\\RootFirst";
        PeerProcess root = Peer({"open", KindWord(kind), rootFirst});
        ASSERT_EQ(root.ReadLine(), "created");
        const struct stat roots = StatOf(Folder() + "/" + GroupObjectFileName(rootFirst, kind));
        EXPECT_EQ(roots.st_uid, 0u);
        EXPECT_EQ(roots.st_gid, users_->gid);
        EXPECT_EQ(roots.st_mode & 07777, 0660u);
        PeerProcess afterRoot = PeerAs(users_->member, {"open", KindWord(kind), rootFirst});
        EXPECT_EQ(afterRoot.ReadLine(), "existed");
        // Every peer is released and must exit 0; after that both the group's file and the
        // outsider's file must be gone.
        for (PeerProcess* peer : {&outsider, &member, &other, &root, &afterRoot}) {
            peer->WriteLine("go");
            EXPECT_EQ(peer->Wait(), 0);
        }
        EXPECT_FALSE(Exists(path));
        EXPECT_FALSE(Exists(outsiders));
    }
    // The folder is root's or a member's and the group's, and closed to the outsider.
    const struct stat folder = StatOf(Folder());
    // Whoever made the folder first owns it: root or the member.
    EXPECT_TRUE(folder.st_uid == 0 || folder.st_uid == users_->member.uid);
    EXPECT_EQ(folder.st_gid, users_->gid);
    // 02770: setgid, so new files take the group, and closed to everyone outside it.
    EXPECT_EQ(folder.st_mode & 07777, 02770u);
    PeerProcess squatter = PeerAs(users_->outsider, {"plant-at", Folder() + "/mtx.Team", "666"});
    // The outsider cannot create a file in the folder.
    EXPECT_EQ(squatter.ReadLine(), "error " + std::to_string(EACCES));
}

// Objects that outlived every process that used them, or that someone put under their names,
// are made again when nobody has them open and the opener may remove them; otherwise the
// failure says whose they are and who can remove them.
TEST_F(ObjectLifeUsers, StaleObjectsAreMadeAgainWhenNobodyHasThemOpen) {
    enum class Where { GroupFolder, MembersOwn };
    struct Case {
        const char* what;
        Where where;
        // A null user stands for root in this field and in opener.
        const TestUser* owner;  // nullptr: root
        // True gives the file group 0. Otherwise the group folder's group is used, or the owner's
        // own gid in the member's own name.
        bool groupRoot;         // group root, else the group (or the owner's own)
        mode_t mode;
        bool held;               // a running process has it open
        const TestUser* opener;  // nullptr: root
        std::string answer;      // the start of the opener's answer
        std::string tail;        // the end of a failure's text
    };
    const std::string denied = "error " + std::to_string(EACCES) + " shared object ";
    const std::vector<Case> cases = {
        {"a run before the group existed", Where::GroupFolder, nullptr, true, 0600, false,
         &users_->member, "created", ""},
        {"a run before the group existed, still running", Where::GroupFolder, nullptr, true, 0600,
         true, &users_->member, denied, "; a running process has it open"},
        {"a run before the group existed, opened by root", Where::GroupFolder, nullptr, true, 0600,
         false, nullptr, "created", ""},
        {"another member's private one", Where::GroupFolder, &users_->otherMember, false, 0600,
         false, &users_->member, "created", ""},
        {"an outsider's at a member's own name", Where::MembersOwn, &users_->outsider, false, 0600,
         false, &users_->member, denied,
         "; only " + users_->outsider.name + " (uid " + std::to_string(users_->outsider.uid) +
             ") or root can remove it"},
        {"the member's own, open to all", Where::MembersOwn, &users_->member, false, 0666, false,
         &users_->member, "created", ""},
        {"the member's own, open to all, still in use", Where::MembersOwn, &users_->member, false,
         0666, true, &users_->member, "refused shared object ",
         "other users may write to it; a running process has it open"},
    };
    // Each case is run for every kind, with a freshly planted file each time.
    for (const Case& c : cases) {
        for (ObjectKind kind : kKinds) {
            SCOPED_TRACE(std::string(c.what) + ", " + KindWord(kind));
            std::string path;
            if (c.where == Where::GroupFolder) {
                // The folder as the installation makes it.
                ::mkdir(Folder().c_str(), 0700);
                ASSERT_EQ(::chown(Folder().c_str(), 0, users_->gid), 0);
                ASSERT_EQ(::chmod(Folder().c_str(), 02770), 0);
                path = Folder() + "/" + GroupObjectFileName("Global\\Stale", kind);
            } else {
                // The member's own name, as the member's peer says.
                PeerProcess where = PeerAs(users_->member, {"path", KindWord(kind), "Stale"});
                // The member's peer prints where the member's own object for "Stale" lives, so the
                // file is planted exactly there.
                path = where.ReadLine();
            }
            const uid_t owner = c.owner != nullptr ? c.owner->uid : 0;
            // Worked example: for "an outsider's at a member's own name", owner is the outsider's
            // uid and group is the outsider's gid; for "another member's private one", group is
            // users_->gid.
            const gid_t group = c.groupRoot ? 0
                                : c.where == Where::GroupFolder
                                    ? users_->gid
                                    : (c.owner != nullptr ? c.owner->gid : 0);
            Plant(path, owner, group, c.mode);
            std::unique_ptr<PeerProcess> holder;
            if (c.held) {
                // The holder runs as this process's user and keeps the file open until "go".
                holder = std::make_unique<PeerProcess>(PeerArgs({"hold-at", path}));
                ASSERT_EQ(holder->ReadLine(), "holding");
            }
            const std::string name = c.where == Where::GroupFolder ? "Global\\Stale" : "Stale";
            PeerProcess opener = c.opener != nullptr
                                     ? PeerAs(*c.opener, {"open", KindWord(kind), name}, true)
                                     : Peer({"open", KindWord(kind), name}, true);
            std::vector<std::string> lines;
            std::string answer;
            // Report lines come before the answer. Reading stops at the first other line, or at an
            // empty one, which ends the loop with answer empty.
            for (std::string line = opener.ReadLine(); !line.empty(); line = opener.ReadLine()) {
                if (StartsWith(line, "Stale shared object replaced: ")) {
                    lines.push_back(line);
                } else {
                    answer = line;
                    break;
                }
            }
            EXPECT_TRUE(StartsWith(answer, c.answer)) << answer;
            if (c.answer == "created") {
                // A replacement must be reported exactly once, naming the path, the old owner and
                // the old mode.
                ASSERT_EQ(lines.size(), 1u) << "the replacement is reported once";
                char mode[16];
                // %04o prints the mode as four octal digits, e.g. 0600 becomes "mode 0600".
                std::snprintf(mode, sizeof mode, "mode %04o", c.mode);
                EXPECT_TRUE(StartsWith(lines[0], "Stale shared object replaced: " + path +
                                                     " (owner " +
                                                     (c.owner ? c.owner->name : "root") + " (uid "))
                    << lines[0];
                EXPECT_TRUE(Has(lines[0], mode)) << lines[0];
                EXPECT_TRUE(Has(lines[0], "was open in no process; it was removed and made again"))
                    << lines[0];
                // The planted 64 'P's must be gone, because the object was made again.
                EXPECT_NE(FileBytes(path), std::string(64, 'P'));
            } else {
                EXPECT_TRUE(lines.empty());
                EXPECT_TRUE(Has(answer, path)) << answer;
                EXPECT_TRUE(Has(answer, "owner " + (c.owner ? c.owner->name : "root") + " (uid "))
                    << answer;
                char mode[16];
                std::snprintf(mode, sizeof mode, "mode %04o", c.mode);
                EXPECT_TRUE(Has(answer, mode)) << answer;
                EXPECT_TRUE(answer.ends_with(c.tail)) << answer;
                // On refusal the file keeps its bytes and its owner.
                EXPECT_EQ(FileBytes(path), std::string(64, 'P')) << "not left alone";
                EXPECT_EQ(StatOf(path).st_uid, owner);
            }
            opener.WriteLine("go");
            opener.Wait();
            if (holder) {
                holder->WriteLine("go");
                holder->Wait();
            }
            ::unlink(path.c_str());
        }
    }
}

}  // namespace
