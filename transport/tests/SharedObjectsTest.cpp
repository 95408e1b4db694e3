// The library's named objects against other users and against what earlier runs left: objects
// a running process has open under their names are refused with a report and the port stays
// shut; ones nobody has open are made again; the scanner group's members share the port whoever
// loaded the library first; and a full /dev/shm is a report, not a crash.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SharedState.h"
#include "platform/ObjectAccess.h"
#include "platform/ObjectNames.h"
#include "testsupport/FileBytes.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TestUsers.h"

namespace {

constexpr uid_t kStranger = 4242424;  // a user id nobody has
constexpr const char* kUnavailable = "DRAVIK - shared state unavailable: ";
constexpr const char* kReplaced = "Stale shared object replaced: ";

// A peer with the library, its reports among its answers.
class Peer {
public:
    explicit Peer(std::vector<std::string> argv) : process_(std::move(argv), true) {}
    // Waits for its end (after "exit": unloading the library is its last act).
    int Wait() { return process_.Wait(); }
    void Kill() {
        process_.Kill();
        process_.Wait();
    }
    // The answer to a command, with every report line that came before it.
    std::string Ask(const std::string& command, std::vector<std::string>* reports = nullptr) {
        process_.WriteLine(command);
        for (;;) {
            std::string line = process_.ReadLine(20000);
            if (!line.starts_with("DRAVIK") && !line.starts_with(kReplaced)) {
                return line;
            }
            if (reports != nullptr) {
                reports->push_back(line);
            }
        }
    }

private:
    PeerProcess process_;
};

std::string PathOf(std::string_view name, platform::ObjectKind kind) {
    return std::string(platform::kObjectFolder) + "/" + platform::ObjectFileName(name, kind);
}

// The library's objects.
const std::vector<std::pair<std::string_view, platform::ObjectKind>> kObjects = {
    {dravik::kSharedSegmentName, platform::ObjectKind::Segment},
    {dravik::kLibraryMutexName, platform::ObjectKind::Mutex},
    {dravik::kOpenMutexName, platform::ObjectKind::Mutex},
    {dravik::kReadMutexName, platform::ObjectKind::Mutex},
    {dravik::kWriteMutexName, platform::ObjectKind::Mutex}};

// A file of 64 'P's at `path`: what an earlier build, another program or another user left.
void Plant(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, std::string(64, 'P').data(), 64), 64);
    ASSERT_EQ(::fchown(fd, owner, group), 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

class DravikSharedObjects : public ::testing::Test {
protected:
    void SetUp() override {
        UsePrivateIpcNamespace();
        testsupport::RemovePrivateIpcObjects();
    }
    void TearDown() override {
        testsupport::RemovePrivateIpcObjects();
        ::setenv(platform::kGroupEnvVar, testsupport::kNoSuchGroup, 1);
    }
};

// Planted under one of the library's names, open in a running process (so never taken from it)
// or not (so made again).
TEST_F(DravikSharedObjects, AnObjectUnderItsNameIsRefusedWhileInUseAndElseMadeAgain) {
    struct Case {
        const char* what;
        std::string_view name;
        platform::ObjectKind kind;
        const char* open;  // answer to "open" while a running process has the planted object
        bool reportedAtLoad;
    };
    const Case cases[] = {
        {"the shared words", dravik::kSharedSegmentName, platform::ObjectKind::Segment, "1", true},
        {"the open mutex", dravik::kOpenMutexName, platform::ObjectKind::Mutex, "1", true},
        {"the read mutex", dravik::kReadMutexName, platform::ObjectKind::Mutex, "1", false},
        {"the write mutex", dravik::kWriteMutexName, platform::ObjectKind::Mutex, "1", false},
        // Marks only that the library is loaded somewhere: refused, but the port is not at stake.
        {"the library's mutex", dravik::kLibraryMutexName, platform::ObjectKind::Mutex, "0", true},
    };
    for (const bool held : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (held ? ", in use" : ", left behind"));
            testsupport::RemovePrivateIpcObjects();
            // Open to everyone, and as root also another user's.
            const std::string path = PathOf(c.name, c.kind);
            Plant(path, ::geteuid() == 0 ? kStranger : ::geteuid(), ::getegid(), 0666);
            const std::string why =
                std::string(::geteuid() == 0 ? "it belongs to another user; " : "") +
                "other users may write to it";
            std::unique_ptr<Peer> holder;
            if (held) {
                holder = std::make_unique<Peer>(std::vector<std::string>{DRAVIK_PEER});
                ASSERT_EQ(holder->Ask("hold-at " + path), "holding");
            }
            Peer peer({DRAVIK_PEER});
            std::vector<std::string> loadReports;
            std::vector<std::string> openReports;
            EXPECT_EQ(peer.Ask("load", &loadReports), "ok");
            const std::string opened = peer.Ask("open", &openReports);
            EXPECT_EQ(opened, held ? c.open : "0");
            EXPECT_EQ(peer.Ask("isopen"), opened == "0" ? "1" : "0");
            EXPECT_EQ(peer.Ask("close"), "0");
            EXPECT_EQ(peer.Ask("exit"), "bye");
            EXPECT_EQ(peer.Wait(), 0);
            const auto& reports = c.reportedAtLoad ? loadReports : openReports;
            ASSERT_EQ(reports.size(), 1u);
            if (held) {
                EXPECT_TRUE(reports[0].starts_with(std::string(kUnavailable) + "shared object " +
                                                   path + " refused, owner "))
                    << reports[0];
                EXPECT_TRUE(
                    reports[0].ends_with("mode 0666: " + why + "; a running process has it open"))
                    << reports[0];
                EXPECT_EQ(FileBytes(path), std::string(64, 'P')) << "the planted object was used";
            } else {
                EXPECT_TRUE(reports[0].starts_with(std::string(kReplaced) + path + " (owner "))
                    << reports[0];
                EXPECT_TRUE(
                    reports[0].ends_with("mode 0666: " + why +
                                         ") was open in no process; it was removed and made again"))
                    << reports[0];
                EXPECT_FALSE(std::filesystem::exists(path)) << "left behind by the last process";
            }
        }
    }
}

// A full /dev/shm (any local user can fill it) is reported; the process goes on without the
// port, and nothing dies of SIGBUS. (Under the address sanitizer the peer ends without the leak
// check: the GCC 12 runtime's leak tracer crashes at the exit of a process whose library could
// not have its shared state at load, a bug of that runtime fixed upstream; leaks are not what
// this test is about.)
TEST_F(DravikSharedObjects, AFullObjectFolderIsAReportNotACrash) {
    const std::string script =
        "mount -t tmpfs -o size=256k,mode=1777 shm /dev/shm || exit 125; "
        "head -c 1048576 /dev/zero > /dev/shm/fill 2>/dev/null; "
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec \"$@\"";
    const std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "--propagation", "private",
                                           "/bin/sh",          "-c", script,          "sh",
                                           DRAVIK_PEER};
    {
        PeerProcess probe({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                           "mount -t tmpfs -o size=256k,mode=1777 shm /dev/shm"},
                          true);
        if (probe.Wait() != 0) {
            GTEST_SKIP() << "no private mount namespace with a tmpfs over /dev/shm here "
                            "(unshare -m needs root)";
        }
    }
    Peer peer(argv);
    std::vector<std::string> reports;
    EXPECT_EQ(peer.Ask("load", &reports), "ok");
    EXPECT_EQ(peer.Ask("open", &reports), "1");
    EXPECT_EQ(peer.Ask("isopen", &reports), "0");
    EXPECT_EQ(peer.Ask("exit"), "bye");
    const int status = peer.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports[0].starts_with(std::string(kUnavailable) + "shared object /dev/shm/"))
        << reports[0];
    EXPECT_TRUE(reports[0].ends_with(" cannot be made: No space left on device")) << reports[0];
}

class DravikSharedObjectsUsers : public DravikSharedObjects {
protected:
    void SetUp() override {
        DravikSharedObjects::SetUp();
        std::string why;
        users_ = TestUsers::Get(&why);
        if (users_ == nullptr) {
            GTEST_SKIP() << "no other users to test with: " << why;
        }
        // The other users' peers load the library from the build tree: a tree they cannot
        // reach (a clone in a private temporary folder) leaves nothing to test here.
        const std::string reach = "/usr/bin/setpriv --reuid=" + std::to_string(users_->member.uid) +
                                  " --regid=" + std::to_string(users_->member.gid) +
                                  " --init-groups -- /usr/bin/test -r " + DRAVIK_SIM_LIBRARY;
        if (std::system(reach.c_str()) != 0) {
            GTEST_SKIP() << "the test users cannot read " << DRAVIK_SIM_LIBRARY;
        }
        ::setenv(platform::kGroupEnvVar, users_->group.c_str(), 1);
    }
    Peer As(const TestUser& user) { return Peer(AsUser(user, {DRAVIK_PEER})); }
    std::string Folder() const {
        return std::string(platform::kObjectFolder) + "/" +
               platform::GroupFolderName(users_->group);
    }
    // Nothing but the group's folder is left of the library's objects.
    void ExpectNothingLeft() {
        std::vector<std::string> left;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Folder(), ec)) {
            left.push_back(entry.path().string());
        }
        EXPECT_TRUE(left.empty()) << left.front();
    }
    const TestUsers* users_ = nullptr;
};

TEST_F(DravikSharedObjectsUsers, MembersShareThePortWhoeverLoadedTheLibraryFirst) {
    // Loaded first by a user outside the group, then by root: neither takes a name from the
    // group (the outsider's names are its own, root's objects are the group's).
    Peer outsider = As(users_->outsider);
    std::vector<std::string> reports;
    ASSERT_EQ(outsider.Ask("load", &reports), "ok");
    Peer root({DRAVIK_PEER});
    ASSERT_EQ(root.Ask("load", &reports), "ok");
    Peer first = As(users_->member);
    Peer second = As(users_->otherMember);
    ASSERT_EQ(first.Ask("load", &reports), "ok");
    ASSERT_EQ(first.Ask("open", &reports), "0");
    ASSERT_EQ(second.Ask("load", &reports), "ok");
    EXPECT_TRUE(reports.empty()) << reports.front();
    // Root and the other member see the first one's port, and cannot take it.
    EXPECT_EQ(root.Ask("isopen"), "1");
    EXPECT_EQ(second.Ask("isopen"), "1");
    EXPECT_EQ(second.Ask("open"), "1");
    // The outsider sees none of it, and what it does with its own objects changes nothing here.
    EXPECT_EQ(outsider.Ask("isopen"), "0");
    outsider.Ask("open");
    outsider.Ask("close");
    EXPECT_EQ(second.Ask("isopen"), "1");
    // Once the first member closes, the second opens it.
    EXPECT_EQ(first.Ask("close"), "0");
    EXPECT_EQ(second.Ask("open"), "0");
    EXPECT_EQ(first.Ask("isopen"), "1");
    EXPECT_EQ(second.Ask("close"), "0");
    for (const auto& [name, kind] : kObjects) {
        if (name == dravik::kReadMutexName || name == dravik::kWriteMutexName) {
            continue;  // gone with the port's close
        }
        struct stat info {};
        const std::string path = Folder() + "/" + platform::GroupObjectFileName(name, kind);
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_gid, users_->gid);
        EXPECT_EQ(info.st_mode & 07777, 0660u);
    }
    for (Peer* peer : {&first, &second, &outsider, &root}) {
        EXPECT_EQ(peer->Ask("exit"), "bye");
        EXPECT_EQ(peer->Wait(), 0);
    }
    ExpectNothingLeft();
}

// Runs that have all ended (killed with the port open, by root before the workstation's group
// existed, by an outsider, by a member) leave nothing that keeps root or a member from the port.
TEST_F(DravikSharedObjectsUsers, AfterAnyMixOfEndedRunsRootAndEveryMemberOpenThePort) {
    const std::string group = users_->group;
    struct Run {
        const char* what;
        const TestUser* user;  // nullptr: root
        std::string group;     // the workstation's group the run was made with
    };
    const Run runs[] = {
        {"root, before the group existed", nullptr, "e1none" + std::to_string(::getpid())},
        {"an outsider", &users_->outsider, group},
        {"a member, before the group existed", &users_->member,
         "e1none" + std::to_string(::getpid())},
        {"a member", &users_->member, group},
        {"root", nullptr, group},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        ::setenv(platform::kGroupEnvVar, run.group.c_str(), 1);
        Peer peer = run.user != nullptr ? As(*run.user) : Peer({DRAVIK_PEER});
        ASSERT_EQ(peer.Ask("load"), "ok");
        ASSERT_EQ(peer.Ask("open"), "0");
        peer.Kill();
    }
    ::setenv(platform::kGroupEnvVar, group.c_str(), 1);
    Peer root({DRAVIK_PEER});
    Peer first = As(users_->member);
    Peer second = As(users_->otherMember);
    std::vector<std::string> reports;
    for (Peer* peer : {&first, &second, &root}) {
        ASSERT_EQ(peer->Ask("load", &reports), "ok");
        EXPECT_EQ(peer->Ask("open", &reports), "0");
        EXPECT_EQ(peer->Ask("close", &reports), "0");
    }
    EXPECT_TRUE(reports.empty()) << reports.front();
    for (Peer* peer : {&first, &second, &root}) {
        EXPECT_EQ(peer->Ask("exit"), "bye");
        EXPECT_EQ(peer->Wait(), 0);
    }
    ExpectNothingLeft();
}

// What a run before the workstation's group existed left in the group's folder (root's, group
// root, 0600): made again by a member when nobody has it open, reported once; refused, with the
// file, its owner, group and mode, while a running process has it open.
TEST_F(DravikSharedObjectsUsers, ObjectsLeftBeforeTheGroupExistedAreMadeAgainUnlessInUse) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "in use" : "left behind");
        ::mkdir(Folder().c_str(), 0700);
        ASSERT_EQ(::chown(Folder().c_str(), 0, users_->gid), 0);
        ASSERT_EQ(::chmod(Folder().c_str(), 02770), 0);
        const std::string path =
            Folder() + "/" +
            platform::GroupObjectFileName(dravik::kOpenMutexName, platform::ObjectKind::Mutex);
        Plant(path, 0, 0, 0600);
        std::unique_ptr<Peer> holder;
        if (held) {
            holder = std::make_unique<Peer>(std::vector<std::string>{DRAVIK_PEER});
            ASSERT_EQ(holder->Ask("hold-at " + path), "holding");
        }
        Peer member = As(users_->member);
        std::vector<std::string> reports;
        ASSERT_EQ(member.Ask("load", &reports), "ok");
        EXPECT_EQ(member.Ask("open", &reports), held ? "1" : "0");
        ASSERT_EQ(reports.size(), 1u);
        if (held) {
            EXPECT_EQ(reports[0], std::string(kUnavailable) + "shared object " + path +
                                      " refused, owner root (uid 0), group root (gid 0), mode "
                                      "0600: this user may not open it (Permission denied); its "
                                      "group is not " +
                                      users_->group + "; a running process has it open");
            EXPECT_EQ(FileBytes(path), std::string(64, 'P'));
        } else {
            EXPECT_EQ(reports[0], std::string(kReplaced) + path +
                                      " (owner root (uid 0), group root (gid 0), mode 0600: this "
                                      "user may not open it (Permission denied); its group is "
                                      "not " +
                                      users_->group +
                                      ") was open in no process; it was removed and made again");
        }
        EXPECT_EQ(member.Ask("close"), "0");
        EXPECT_EQ(member.Ask("exit"), "bye");
        EXPECT_EQ(member.Wait(), 0);
        holder.reset();
        ::unlink(path.c_str());
    }
}

}  // namespace
