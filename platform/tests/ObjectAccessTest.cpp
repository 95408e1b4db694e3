// Who may use a named object or a shared file: the rules for an existing object, objects that are
// never seen half made, objects planted by someone else, and real other users of the machine.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
#include "testsupport/FileBytes.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestUsers.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// It is used as an owner id in made-up stat records and, as root, in fchown of planted files; no
// member check can match it.
constexpr uid_t kStranger = 4242424;  // a user id nobody has

// The four kinds, in the order every loop below goes through them.
const std::vector<ObjectKind> kKinds = {ObjectKind::SharedMemory, ObjectKind::Semaphore,
                                        ObjectKind::Mutex, ObjectKind::Segment};

// Gives the peer's command word for a kind, the same words the peer maps back to kinds; the final
// return covers only values outside the four cases.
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
    return "?";
}

// The object's file for the user running this process. A per-user name leads to a different path
// for another user, which is why the users tests ask a peer for the path.
std::string PathOf(std::string_view name, ObjectKind kind) {
    return std::string(kObjectFolder) + "/" + ObjectFileName(name, kind);
}

// lstat describes a symlink itself, not its target; if the call fails, the zeroed record is
// returned.
struct stat StatOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// Opens or creates the object the way the programs do; the failure's errno and text.
struct Outcome {
    // The result of the open; error and text are taken from LastError and LastErrorText only when
    // it failed, and stay zero and empty when it succeeded.
    bool ok = false;
    int error = 0;
    std::string text;
};
Outcome OpenAsProgramsDo(ObjectKind kind, std::string_view name) {
    Outcome outcome;
    // A generic lambda serves all four object types, and it copies the result before the object
    // goes out of scope at the end of its case.
    auto take = [&](bool ok, const auto& object) {
        outcome.ok = ok;
        outcome.error = ok ? 0 : object.LastError();
        outcome.text = ok ? "" : object.LastErrorText();
    };
    switch (kind) {
        case ObjectKind::SharedMemory: {
            SharedMemory block;
            take(block.CreateOrOpen(name, 64), block);
            break;
        }
        case ObjectKind::Semaphore: {
            NamedSemaphore semaphore;
            take(semaphore.CreateOrOpen(name, 1), semaphore);
            break;
        }
        case ObjectKind::Mutex: {
            NamedMutex mutex;
            take(mutex.Open(name), mutex);
            break;
        }
        case ObjectKind::Segment: {
            SharedSegment segment;
            take(segment.Attach(name, 64), segment);
            break;
        }
    }
    return outcome;
}

// Puts a file of 64 'P's under the object's name, as an intruder would.
void Plant(const std::string& path, mode_t mode, uid_t owner, gid_t group) {
    // O_EXCL makes the plant fail if anything is already at the path, so every plot starts from an
    // empty name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, std::string(64, 'P').data(), 64), 64);
    // Ownership is set before the mode. fchown to kStranger works only as root, which is why the
    // stranger plots are added only then.
    ASSERT_EQ(::fchown(fd, owner, group), 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

class ObjectAccess : public ::testing::Test {
protected:
    void SetUp() override { UsePrivateIpcNamespace(); }
    // Sets the group back to one nobody has, so that a group chosen by one test does not carry
    // into the next.
    void TearDown() override { ::setenv(kGroupEnvVar, testsupport::kNoSuchGroup, 1); }
    static PeerProcess Peer(std::vector<std::string> args) {
        args.insert(args.begin(), PLATFORM_IPC_PEER);
        return PeerProcess(args);
    }
    static PeerProcess PeerAs(const TestUser& user, std::vector<std::string> args) {
        args.insert(args.begin(), PLATFORM_IPC_PEER);
        // AsUser wraps the command so that the peer runs as the given test user.
        return PeerProcess(AsUser(user, args));
    }
    static std::string OwnGroupName() {
        const group* own = ::getgrgid(::getegid());
        // Empty when the group has no entry in the group database.
        return own != nullptr ? own->gr_name : "";
    }
};

TEST_F(ObjectAccess, AnExistingObjectIsUsedOnlyWhenItsOwnerGroupAndModeFit) {
    const uid_t self = ::geteuid();
    const gid_t g = ::getegid();
    // shared is a group object of g with mode 0660. own and ownMachineWide have no group and mode
    // 0600, and differ only in their third field, which decides whether a file owned by root is
    // accepted (see the root cases).
    const ObjectSharing shared{g, 0660, true, "team", ""};
    const ObjectSharing own{kNoGroup, 0600, false, "team", ""};
    const ObjectSharing ownMachineWide{kNoGroup, 0600, true, "team", ""};
    // Fills only the stat fields these checks look at: owner, group, file type with mode, and link
    // count. The defaults give a regular file with a single name.
    auto with = [](uid_t uid, gid_t gid, mode_t mode, mode_t type = S_IFREG, nlink_t links = 1) {
        struct stat info {};
        info.st_uid = uid;
        info.st_gid = gid;
        info.st_mode = type | mode;
        info.st_nlink = links;
        return info;
    };
    struct Case {
        const char* what;
        ObjectSharing sharing;
        struct stat info;
        const char* refusal;  // nullptr: used
    };
    // By these cases, a group object may be owned by this user or root, and its group may have
    // fewer rights than 0660 but others none; an own object may be readable by its group, but
    // nobody else may write it. Any extra name is refused.
    std::vector<Case> cases = {
        {"group: made here", shared, with(self, g, 0660), nullptr},
        {"group: made by root", shared, with(0, g, 0660), nullptr},
        {"group: the group may only read", shared, with(self, g, 0640), nullptr},
        {"group: another group", shared, with(self, g + 1, 0660), "its group is not team"},
        {"group: others may read", shared, with(self, g, 0664),
         "users outside the group have access to it"},
        {"group: others may write", shared, with(self, g, 0662),
         "users outside the group have access to it"},
        {"group: made by a user outside the group", shared, with(kStranger, g, 0660),
         "its owner is neither root nor a member of team"},
        {"group: a FIFO", shared, with(self, g, 0660, S_IFIFO), "it is not a regular file"},
        {"own: made here", own, with(self, g, 0600), nullptr},
        {"own: the group may read", own, with(self, g, 0640), nullptr},
        {"own: another user's", own, with(kStranger, g, 0600), "it belongs to another user"},
        {"own: the group may write", own, with(self, g, 0620), "other users may write to it"},
        {"own: anyone may write", own, with(self, g, 0666), "other users may write to it"},
        {"own, machine-wide: root's", ownMachineWide, with(0, 0, 0600), nullptr},
        {"group: a second name", shared, with(self, g, 0660, S_IFREG, 2), "it has 2 names"},
        {"own: a second name", own, with(self, g, 0600, S_IFREG, 3), "it has 3 names"},
    };
    // As root, self is 0 and a root-owned file is its own, so this refusal holds only when the
    // test runs as another user.
    if (self != 0) {
        cases.push_back(
            {"own, per-user name: root's", own, with(0, 0, 0600), "it belongs to another user"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty string means the object may be used; otherwise the text says why it is refused.
        const std::string problem = ObjectProblem(c.info, c.sharing);
        if (c.refusal == nullptr) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
            // Says whose it is and with what mode.
            EXPECT_EQ(problem.rfind("owner ", 0), 0u) << problem;
            char mode[16];
            // st_mode & 07777 drops the file-type bits, so a regular file with mode 0660 prints as
            // mode 0660.
            std::snprintf(mode, sizeof mode, "mode %04o", c.info.st_mode & 07777u);
            EXPECT_NE(problem.find(mode), std::string::npos) << problem;
        }
    }
}

TEST_F(ObjectAccess, ANewObjectIsNeverSeenHalfMade) {
    // The maker fills each block slowly; whenever the name can be opened, the block is whole.
    PeerProcess maker = Peer({"shm-cycle", "Global\\Fresh", "4096", "20", "20"});
    int seen = 0;
    // Keeps polling while the maker has printed nothing; the first line it prints ends the loop
    // and must be done.
    for (std::string line; line.empty();) {
        SharedMemory block;
        if (block.OpenExisting("Global\\Fresh", SharedMemory::Access::ReadOnly)) {
            // Whenever the name opens, the block already has its full size and 0xAB at both ends,
            // so a block still being filled can never be reached by its name.
            ASSERT_EQ(block.ActualSize(), 4096u);
            const auto* bytes = static_cast<const unsigned char*>(block.Map());
            ASSERT_NE(bytes, nullptr);
            ASSERT_EQ(bytes[0], 0xAB);
            ASSERT_EQ(bytes[4095], 0xAB);
            ++seen;
        }
        // An empty line means the maker has not finished yet, so the loop tries to open the name
        // again.
        line = maker.ReadLine(2);
        if (!line.empty()) {
            ASSERT_EQ(line, "done");
        }
    }
    EXPECT_EQ(maker.Wait(), 0);
    // At least one open must have succeeded, or nothing was checked.
    EXPECT_GT(seen, 0) << "the blocks were never seen at all";
}

// Planted objects a running process has open are refused and left alone. (Ones that no process
// has open are made again where the opener may remove them: ObjectLifeTest.)
TEST_F(ObjectAccess, PlantedObjectsAreRefusedAndLeftAlone) {
    struct Plot {
        const char* what;
        const char* name;
        std::string group;  // the workstation's group for the test
        mode_t mode;
        bool stranger;  // owned by a user id nobody has (root only)
        std::string refusal;
    };
    const std::string own = OwnGroupName();
    // These three plots work for any user: a per-user name writable by all, a group name open to
    // others, and a machine-wide one owned by this user but writable by others.
    std::vector<Plot> plots = {
        {"anyone may write a per-user one", "Planted", testsupport::kNoSuchGroup, 0666, false,
         "other users may write to it"},
        {"anyone may use a group one", "Global\\Planted", own, 0666, false,
         "users outside the group have access to it"},
        {"anyone may write a machine-wide one of this user's", "Global\\Planted",
         testsupport::kNoSuchGroup, 0622, false, "other users may write to it"},
    };
    // The stranger plots need fchown to an id nobody has, which only root may do.
    if (::geteuid() == 0) {
        plots.push_back({"a stranger's per-user one", "Planted", testsupport::kNoSuchGroup, 0600,
                         true, "it belongs to another user"});
        plots.push_back({"a stranger's group one", "Global\\Planted", own, 0660, true,
                         "its owner is neither root nor a member of " + own});
    }
    for (const Plot& plot : plots) {
        ::setenv(kGroupEnvVar, plot.group.c_str(), 1);
        testsupport::MakeGroupObjectFolder(plot.group);
        for (ObjectKind kind : kKinds) {
            SCOPED_TRACE(std::string(plot.what) + ", " + KindWord(kind));
            const std::string path = PathOf(plot.name, kind);
            // The group is always this process's own; only the owner and the mode differ from plot
            // to plot.
            Plant(path, plot.mode, plot.stranger ? kStranger : ::geteuid(), ::getegid());
            const struct stat before = StatOf(path);
            // hold-at takes a shared lock on the presence byte, as a live user would, so the
            // opener has to refuse the file instead of removing it and making it again.
            PeerProcess holder = Peer({"hold-at", path});
            ASSERT_EQ(holder.ReadLine(), "holding");
            const Outcome outcome = OpenAsProgramsDo(kind, plot.name);
            EXPECT_FALSE(outcome.ok);
            // A refusal comes as EPERM, and its text names the path, owner, mode and reason, and
            // ends by saying that a running process has it open.
            EXPECT_EQ(outcome.error, EPERM);
            EXPECT_NE(outcome.text.find(path + " refused, owner "), std::string::npos)
                << outcome.text;
            EXPECT_NE(outcome.text.find(plot.refusal), std::string::npos) << outcome.text;
            EXPECT_TRUE(outcome.text.ends_with("; a running process has it open")) << outcome.text;
            char mode[16];
            std::snprintf(mode, sizeof mode, "mode %04o", plot.mode);
            EXPECT_NE(outcome.text.find(mode), std::string::npos) << outcome.text;
            // Never used: not a byte, owner or mode of it changed.
            const struct stat after = StatOf(path);
            EXPECT_EQ(FileBytes(path), std::string(64, 'P'));
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            ::unlink(path.c_str());
        }
    }
}

TEST_F(ObjectAccess, LinksAndFifosUnderAnObjectsNameAreNotFollowedOrWaitedOn) {
    // A symlink at one name's shared-memory path points to a file planted under another object
    // name.
    const std::string path = PathOf("Global\\Odd", ObjectKind::SharedMemory);
    const fs::path target =
        fs::path(kObjectFolder) / (ObjectFileName("Global\\Target", ObjectKind::SharedMemory));
    Plant(target, 0600, ::geteuid(), ::getegid());
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    // A reader refuses it; its owner's next maker replaces it with an object. Either way, the
    // file it points to is never touched.
    SharedMemory linked;
    // OpenExisting refuses the link with EPERM and says it is not a regular file.
    EXPECT_FALSE(linked.OpenExisting("Global\\Odd", SharedMemory::Access::ReadWrite));
    EXPECT_EQ(linked.LastError(), EPERM);
    EXPECT_NE(linked.LastErrorText().find(path + " refused, owner "), std::string::npos)
        << linked.LastErrorText();
    EXPECT_NE(linked.LastErrorText().find("it is not a regular file"), std::string::npos);
    SharedMemory made;
    // CreateOrOpen by this user succeeds and leaves a regular file at the path in place of the
    // link.
    EXPECT_TRUE(made.CreateOrOpen("Global\\Odd", 64)) << made.LastErrorText();
    EXPECT_TRUE(S_ISREG(StatOf(path).st_mode));
    made.Close();
    // The target still holds its 64 'P' bytes, so nothing was written through the link.
    EXPECT_EQ(FileBytes(target), std::string(64, 'P'));
    ::unlink(path.c_str());
    ::unlink(target.c_str());

    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    SharedMemory reader;  // a FIFO would hold a plain read-only open until a writer comes
    // The read-only open returns a refusal instead of blocking on the FIFO.
    EXPECT_FALSE(reader.OpenExisting("Global\\Odd", SharedMemory::Access::ReadOnly));
    EXPECT_EQ(reader.LastError(), EPERM);
    EXPECT_NE(reader.LastErrorText().find("it is not a regular file"), std::string::npos);
    ::unlink(path.c_str());
}

// The rest needs real users: two members of a group and one user outside it.
class ObjectAccessUsers : public ObjectAccess {
protected:
    void SetUp() override {
        ObjectAccess::SetUp();
        std::string why;
        // When there are no test users, Get returns null and fills in why, and every test in this
        // class is skipped.
        users_ = TestUsers::Get(&why);
        if (users_ == nullptr) {
            GTEST_SKIP() << "no other users to test with: " << why;
        }
        ::setenv(kGroupEnvVar, users_->group.c_str(), 1);
    }
    const TestUsers* users_ = nullptr;
};

TEST_F(ObjectAccessUsers, GroupObjectsReachEveryMemberAndNobodyElse) {
    for (ObjectKind kind : kKinds) {
        SCOPED_TRACE(KindWord(kind));
        const std::string path = PathOf("Global\\Team", kind);
        // The first member makes it (its umask is 077) and holds it.
        PeerProcess maker = PeerAs(users_->member, {"open", KindWord(kind), "Global\\Team"});
        ASSERT_EQ(maker.ReadLine(), "created");
        const struct stat info = StatOf(path);
        EXPECT_EQ(info.st_uid, users_->member.uid);
        EXPECT_EQ(info.st_gid, users_->gid);
        EXPECT_EQ(info.st_mode & 07777, 0660u);
        // The other member uses it: not a planted object, though another user made it.
        PeerProcess other = PeerAs(users_->otherMember, {"open", KindWord(kind), "Global\\Team"});
        // existed shows that a file made by another member is accepted.
        EXPECT_EQ(other.ReadLine(), "existed");
        // The outsider's machine-wide name is another, its own, and the group's object is out
        // of its reach.
        PeerProcess outsider = PeerAs(users_->outsider, {"open", KindWord(kind), "Global\\Team"});
        // For the outsider, the same machine-wide name leads to an object of its own, so it prints
        // created and the group's file is left alone.
        EXPECT_EQ(outsider.ReadLine(), "created");
        // Reading the group's file as the outsider fails with EACCES.
        EXPECT_EQ(PeerAs(users_->outsider, {"cat", path}).ReadLine(),
                  "error " + std::to_string(EACCES));
        // Each peer holds its object until told, so all of them are let go and waited for before
        // the file is removed.
        for (PeerProcess* peer : {&maker, &other, &outsider}) {
            peer->WriteLine("go");
            peer->Wait();
        }
        ::unlink(path.c_str());
    }
}

// What another user puts under a member's object names: in the member's own namespace (anyone
// can make a name in /dev/shm) and in the group's folder (another member). Refused, and said
// which object, whose, what mode and why; the member cannot remove the outsider's, and the
// other member's is in use.
TEST_F(ObjectAccessUsers, ObjectsPlantedByOthersAreRefusedByAMember) {
    struct Plot {
        const char* what;
        const TestUser* planter;
        bool groupFolder;  // else at the member's own name
        const char* mode;
        bool held;           // the planter keeps it open
        std::string answer;  // the start of the member's answer
        std::string tail;    // and its end
    };
    // The ending expected for the outsider's files in the member's namespace, which the member
    // cannot remove.
    const std::string outsiderCanRemove = "; only " + users_->outsider.name + " (uid " +
                                          std::to_string(users_->outsider.uid) +
                                          ") or root can remove it";
    // A private file fails the member's own open with EACCES, so the answer begins as an error
    // rather than a refusal.
    const std::string denied = "error " + std::to_string(EACCES) + " shared object ";
    // Two plots are the outsider's files at the member's per-user name and are not held; two are
    // another member's files in the group folder, held by a live process.
    const Plot plots[] = {
        {"the outsider's at the member's own name, open to all", &users_->outsider, false, "666",
         false, "refused shared object ", "other users may write to it" + outsiderCanRemove},
        {"the outsider's at the member's own name, private", &users_->outsider, false, "600", false,
         denied, "it belongs to another user" + outsiderCanRemove},
        {"another member's, open to all, in use", &users_->otherMember, true, "666", true,
         "refused shared object ",
         "users outside the group have access to it; a running process has it open"},
        {"another member's, private, in use", &users_->otherMember, true, "600", true, denied,
         ": this user may not open it (Permission denied); a running process has it open"},
    };
    ASSERT_TRUE(testsupport::MakeGroupObjectFolder(users_->group));
    for (const Plot& plot : plots) {
        for (ObjectKind kind : kKinds) {
            SCOPED_TRACE(std::string(plot.what) + ", " + KindWord(kind));
            const std::string name = plot.groupFolder ? "Global\\Squat" : "Squat";
            // A per-user path depends on who opens the name, so the member's peer prints it; the
            // group folder's path is the same for everyone.
            const std::string path =
                plot.groupFolder
                    ? PathOf(name, kind)
                    : PeerAs(users_->member, {"path", KindWord(kind), name}).ReadLine();
            // The planter writes 64 'P' bytes with the plot's octal mode and exits, so only a held
            // plot stays open.
            PeerProcess planter = PeerAs(*plot.planter, {"plant-at", path, plot.mode});
            ASSERT_EQ(planter.ReadLine(), "planted");
            planter.Wait();
            std::unique_ptr<PeerProcess> holder;
            if (plot.held) {
                holder = std::make_unique<PeerProcess>(
                    AsUser(*plot.planter, {PLATFORM_IPC_PEER, "hold-at", path}));
                ASSERT_EQ(holder->ReadLine(), "holding");
            }
            PeerProcess member = PeerAs(users_->member, {"open", KindWord(kind), name});
            const std::string answer = member.ReadLine();
            // The answer must start with the plot's prefix followed by the path and the refusal.
            EXPECT_EQ(answer.rfind(plot.answer + path + " refused, owner ", 0), 0u) << answer;
            EXPECT_TRUE(answer.ends_with(plot.tail)) << answer;
            // Which object, whose, and what mode.
            EXPECT_NE(answer.find("owner " + plot.planter->name + " (uid "), std::string::npos)
                << answer;
            EXPECT_NE(answer.find(std::string("mode 0") + plot.mode), std::string::npos) << answer;
            member.WriteLine("go");
            member.Wait();
            // After the member's attempt, the planted file keeps its bytes and its owner.
            EXPECT_EQ(FileBytes(path), std::string(64, 'P'));
            EXPECT_EQ(StatOf(path).st_uid, plot.planter->uid);
            if (holder) {
                holder->WriteLine("go");
                holder->Wait();
            }
            ::unlink(path.c_str());
        }
    }
}

TEST_F(ObjectAccessUsers, FilesInASharedFolderAreTheGroupsWhateverTheUmask) {
    TempFolder temp;
    // The test users must be able to reach shared through the temporary folder.
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0);
    const fs::path shared = temp.Path() / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, users_->gid), 0);
    // Mode 02770 with root as owner and the test group: setgid makes new entries take the group,
    // and others get no access.
    ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);

    // A member makes folders and a log; the other member appends to the log another made.
    const fs::path logs = shared / "Corvellan" / "Logging";
    const fs::path log = logs / "Zelvar.log";
    // The member's mkdirs makes both folder levels under shared.
    EXPECT_EQ(PeerAs(users_->member, {"mkdirs", logs.string()}).ReadLine(), "made");
    EXPECT_EQ(PeerAs(users_->member, {"append", log.string(), "first"}).ReadLine(), "appended");
    EXPECT_EQ(PeerAs(users_->otherMember, {"append", log.string(), "second"}).ReadLine(),
              "appended");
    for (const fs::path& folder : {shared / "Corvellan", logs}) {
        const struct stat info = StatOf(folder);
        // Folders made inside keep the group and the setgid bit, and get 02770 despite the makers'
        // umask.
        EXPECT_EQ(info.st_mode & 07777, 02770u) << folder;
        EXPECT_EQ(info.st_gid, users_->gid) << folder;
    }
    struct stat info = StatOf(log);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_gid, users_->gid);
    // The file holds two lines, and ReadLine returns only the first line of cat's output, content
    // first.
    EXPECT_EQ(PeerAs(users_->otherMember, {"cat", log.string()}).ReadLine(), "content first");
    EXPECT_EQ(FileBytes(log), "first\nsecond\n");

    // An option file one member made, another member replaces.
    const fs::path options = shared / "K300Options.ini";
    EXPECT_EQ(PeerAs(users_->member, {"profile", options.string(), "Feed", "One"}).ReadLine(),
              "written");
    EXPECT_EQ(PeerAs(users_->otherMember, {"profile", options.string(), "Feed", "Two"}).ReadLine(),
              "written");
    info = StatOf(options);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_gid, users_->gid);
    // The owner is now the other member, so the second write replaced the file instead of
    // rewriting it, and the group and 0660 were kept.
    EXPECT_EQ(info.st_uid, users_->otherMember.uid);
    // Only the last value remains, under section S.
    EXPECT_EQ(FileBytes(options), "[S]\nFeed=Two\n");

    // The outsider reaches none of it.
    const std::string denied = "error " + std::to_string(EACCES);
    // Every one of the outsider's commands fails with EACCES, and the option file keeps its last
    // content.
    EXPECT_EQ(PeerAs(users_->outsider, {"cat", log.string()}).ReadLine(), denied);
    EXPECT_EQ(PeerAs(users_->outsider, {"append", log.string(), "x"}).ReadLine(), denied);
    EXPECT_EQ(PeerAs(users_->outsider, {"profile", options.string(), "Feed", "X"}).ReadLine(),
              denied);
    EXPECT_EQ(FileBytes(options), "[S]\nFeed=Two\n");
}

}  // namespace
