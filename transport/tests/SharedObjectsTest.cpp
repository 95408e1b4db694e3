// The library's named objects against other users: objects planted under their names are refused
// with a report and the port stays shut; the scanner group's members share the port and a user
// outside the group gets nothing of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A peer with the library, its reports among its answers.
class Peer {
public:
    explicit Peer(std::vector<std::string> argv) : process_(std::move(argv), true) {}
    // Waits for its end (after "exit": unloading the library is its last act).
    int Wait() { return process_.Wait(); }
    // The answer to a command, with every report line that came before it.
    std::string Ask(const std::string& command, std::vector<std::string>* reports = nullptr) {
        process_.WriteLine(command);
        for (;;) {
            std::string line = process_.ReadLine(20000);
            if (line.rfind("DRAVIK", 0) != 0) {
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

TEST_F(DravikSharedObjects, APlantedObjectIsRefusedWithAReportAndThePortStaysShut) {
    struct Case {
        const char* what;
        std::string_view name;
        platform::ObjectKind kind;
        const char* load;  // answer to "load"
        const char* open;  // answer to "open"
        bool reportedAtLoad;
    };
    const Case cases[] = {
        {"nothing planted", "", platform::ObjectKind::Segment, "ok", "0", false},
        {"the shared words", dravik::kSharedSegmentName, platform::ObjectKind::Segment, "ok", "1",
         true},
        {"the open mutex", dravik::kOpenMutexName, platform::ObjectKind::Mutex, "ok", "1", true},
        {"the read mutex", dravik::kReadMutexName, platform::ObjectKind::Mutex, "ok", "1", false},
        {"the write mutex", dravik::kWriteMutexName, platform::ObjectKind::Mutex, "ok", "1", false},
        // Marks only that the library is loaded somewhere: refused, but the port is not at stake.
        {"the library's mutex", dravik::kLibraryMutexName, platform::ObjectKind::Mutex, "ok", "0",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RemovePrivateIpcObjects();
        std::string path;
        if (!c.name.empty()) {
            // Open to everyone, and as root also another user's.
            path = PathOf(c.name, c.kind);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, std::string(64, 'P').data(), 64), 64);
            ASSERT_EQ(::fchmod(fd, 0666), 0);
            if (::geteuid() == 0) {
                ASSERT_EQ(::fchown(fd, kStranger, static_cast<gid_t>(-1)), 0);
            }
            ::close(fd);
        }
        Peer peer({DRAVIK_PEER});
        std::vector<std::string> loadReports;
        std::vector<std::string> openReports;
        EXPECT_EQ(peer.Ask("load", &loadReports), c.load);
        EXPECT_EQ(peer.Ask("open", &openReports), c.open);
        EXPECT_EQ(peer.Ask("isopen"), c.open == std::string("0") ? "1" : "0");
        EXPECT_EQ(peer.Ask("close"), "0");
        EXPECT_EQ(peer.Ask("exit"), "bye");
        EXPECT_EQ(peer.Wait(), 0);
        const auto& reports = c.reportedAtLoad ? loadReports : openReports;
        if (path.empty()) {
            EXPECT_TRUE(loadReports.empty() && openReports.empty());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].rfind(
                      std::string(kUnavailable) + "shared object " + path + " refused, owner ", 0),
                  0u)
            << reports[0];
        EXPECT_NE(reports[0].find("mode 0666"), std::string::npos) << reports[0];
        EXPECT_EQ(FileBytes(path), std::string(64, 'P')) << "the planted object was used";
    }
}

TEST_F(DravikSharedObjects, MembersOfTheGroupShareThePortAndAnOutsiderIsShutOut) {
    std::string why;
    const TestUsers* users = TestUsers::Get(&why);
    if (users == nullptr) {
        GTEST_SKIP() << "no other users to test with: " << why;
    }
    ::setenv(platform::kGroupEnvVar, users->group.c_str(), 1);
    Peer first(AsUser(users->member, {DRAVIK_PEER}));
    Peer second(AsUser(users->otherMember, {DRAVIK_PEER}));
    Peer outsider(AsUser(users->outsider, {DRAVIK_PEER}));
    std::vector<std::string> reports;
    ASSERT_EQ(first.Ask("load", &reports), "ok");
    ASSERT_EQ(first.Ask("open", &reports), "0");
    ASSERT_EQ(second.Ask("load", &reports), "ok");
    EXPECT_TRUE(reports.empty()) << reports.front();
    // The other member sees the first one's port, and cannot take it.
    EXPECT_EQ(second.Ask("isopen"), "1");
    EXPECT_EQ(second.Ask("open"), "1");
    // The outsider can neither see nor change any of it.
    ASSERT_EQ(outsider.Ask("load", &reports), "ok");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0], std::string(kUnavailable) + "Permission denied");
    EXPECT_EQ(outsider.Ask("isopen"), "0");
    EXPECT_EQ(outsider.Ask("open"), "1");
    // Once the first member closes, the second opens it.
    EXPECT_EQ(first.Ask("close"), "0");
    EXPECT_EQ(second.Ask("open"), "0");
    EXPECT_EQ(first.Ask("isopen"), "1");
    EXPECT_EQ(second.Ask("close"), "0");
    for (const auto& [name, kind] :
         {std::pair{dravik::kSharedSegmentName, platform::ObjectKind::Segment},
          std::pair{dravik::kReadMutexName, platform::ObjectKind::Mutex}}) {
        struct stat info {};
        ASSERT_EQ(::stat(PathOf(name, kind).c_str(), &info), 0);
        EXPECT_EQ(info.st_gid, users->gid);
        EXPECT_EQ(info.st_mode & 07777, 0660u);
    }
    for (Peer* peer : {&first, &second, &outsider}) {
        EXPECT_EQ(peer->Ask("exit"), "bye");
    }
}

}  // namespace
