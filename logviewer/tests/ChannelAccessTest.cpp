// The live channels and log files between users: a channel planted under the viewer's names is
// refused and said once; as root, one member of a test group logs (the simulated control's log,
// file and channel), another member views and clears it, and a user outside the group gets none
// of it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Logging/LocalLog.h"
#include "Logging/SharedMemLog.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectAccess.h"
#include "platform/ObjectNames.h"
#include "platform/SharedMemory.h"
#include "platform/SystemError.h"
#include "testsupport/FileBytes.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestUsers.h"

using namespace scentra;
namespace fs = std::filesystem;

namespace {

std::string PathOf(std::string_view name, platform::ObjectKind kind) {
    return std::string(platform::kObjectFolder) + "/" + platform::ObjectFileName(name, kind);
}

// Every line a peer says until it ends or stops talking.
std::vector<std::string> Lines(PeerProcess& peer) {
    std::vector<std::string> lines;
    for (std::string line = peer.ReadLine(); !line.empty(); line = peer.ReadLine()) {
        lines.push_back(line);
    }
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The viewer's own reports, kept by the test.
class ChannelAccess : public ::testing::Test {
protected:
    void SetUp() override {
        UsePrivateIpcNamespace();
        platform::ForgetReportsMade();
        platform::SetReportSink([this](std::string_view caption, std::string_view text) {
            reports_.push_back(std::string(caption) + ": " + std::string(text));
        });
    }
    void TearDown() override {
        platform::SetReportSink({});
        testsupport::RemovePrivateIpcObjects();
        ::setenv(platform::kGroupEnvVar, testsupport::kNoSuchGroup, 1);
    }
    std::vector<std::string> reports_;
};

TEST_F(ChannelAccess, APlantedChannelIsNeitherReadNorClearedAndIsSaidOnce) {
    // The viewer's user is in the workstation's group; someone made the group's channel open to
    // everyone, with entries of their choosing.
    const group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    ::setenv(platform::kGroupEnvVar, own->gr_name, 1);
    // Its maker keeps it open (one nobody has open, the control would make again).
    const std::string block = PathOf("Global\\ZelvarLog", platform::ObjectKind::SharedMemory);
    platform::SharedMemory made;
    ASSERT_TRUE(made.CreateOrOpen("Global\\ZelvarLog", 24 + 10 * 64));
    const std::int32_t header[6] = {24 + 10 * 64, 64, 10, 1, 0, 0};
    auto* bytes = static_cast<unsigned char*>(made.Map());
    std::memcpy(bytes, header, sizeof header);
    std::memcpy(bytes + 24, "forged entry", 13);
    made.Unmap();
    ASSERT_EQ(::chmod(block.c_str(), 0666), 0);
    const std::string before = FileBytes(block);

    LocalLog log;
    EXPECT_FALSE(ReadLiveChannel(log, "ZelvarLog"));
    EXPECT_FALSE(ReadLiveChannel(log, "ZelvarLog")) << "a refresh later";
    EXPECT_TRUE(ClearLiveChannel("ZelvarLog")) << "the user's own channel instead";
    EXPECT_EQ(FileBytes(block), before) << "the planted channel was changed";
    ASSERT_EQ(reports_.size(), 1u) << "once, however often the viewer looks";
    EXPECT_EQ(
        reports_[0].rfind("Cannot use the live log channel Global\\ZelvarLog: shared object " +
                              block + " refused, owner ",
                          0),
        0u)
        << reports_[0];
    EXPECT_NE(reports_[0].find("mode 0666: users outside the group have access to it"),
              std::string::npos)
        << reports_[0];

    // The control's log does not write into it either: it says so and keeps its entries in the
    // user's own channel, where the viewer then finds them.
    TempFolder temp;
    PeerProcess control(
        {LIVELOG_PEER, "log", (temp.Path() / "Zelvar.log").string(), "ZelvarLog", "2", "own"},
        true);
    EXPECT_EQ(control.ReadLine().rfind("Cannot open the live log channel Global\\ZelvarLog: "
                                       "shared object " +
                                           block + " refused, owner ",
                                       0),
              0u);
    EXPECT_EQ(control.ReadLine(), "logged");
    EXPECT_EQ(FileBytes(block), before);
    ASSERT_TRUE(ReadLiveChannel(log, "ZelvarLog"));
    EXPECT_EQ(log.Count(), 2);
    EXPECT_NE(log.First().find(" own 0"), std::string::npos);
    control.WriteLine("quit");
    EXPECT_EQ(control.Wait(), 0);
}

class ChannelAccessUsers : public ChannelAccess {
protected:
    void SetUp() override {
        ChannelAccess::SetUp();
        std::string why;
        users_ = TestUsers::Get(&why);
        if (users_ == nullptr) {
            GTEST_SKIP() << "no other users to test with: " << why;
        }
        ::setenv(platform::kGroupEnvVar, users_->group.c_str(), 1);
        savedMask_ = ::umask(077);  // the peers' too: modes must not depend on it
        // The all-users data folder as the installation makes it: root, the group, 2770.
        ASSERT_EQ(::chmod(temp_.Path().c_str(), 0755), 0);
        data_ = temp_.Path() / "data";
        ASSERT_EQ(::mkdir(data_.c_str(), 0700), 0);
        ASSERT_EQ(::chown(data_.c_str(), 0, users_->gid), 0);
        ASSERT_EQ(::chmod(data_.c_str(), 02770), 0);
        logFile_ = data_ / "Corvellan" / "Logging" / "Zelvar.log";
    }
    // The control's log as user `user` writes it.
    PeerProcess Control(const TestUser& user, int count, const std::string& tag) {
        return PeerProcess(AsUser(user, {LIVELOG_PEER, "log", logFile_.string(), "ZelvarLog",
                                         std::to_string(count), tag}),
                           true);
    }
    // The viewer as user `user`, one command.
    std::vector<std::string> View(const TestUser& user, const std::string& command,
                                  const std::string& name = "ZelvarLog") {
        PeerProcess viewer(AsUser(user, {SCENTRA_CHANNEL_VIEWER, command, name}), true);
        std::vector<std::string> lines = Lines(viewer);
        viewer.Wait();
        return lines;
    }
    static std::vector<std::string> Entries(const std::vector<std::string>& lines) {
        std::vector<std::string> entries;
        for (const std::string& line : lines) {
            const auto space = line.find(' ');
            if (space != std::string::npos && line.size() > 13 && line[2] == ':') {
                entries.push_back(line.substr(line.find(' ', space + 1) + 1));
            }
        }
        return entries;
    }

    void TearDown() override {
        if (users_ != nullptr) {
            ::umask(savedMask_);
        }
        ChannelAccess::TearDown();
    }

    const TestUsers* users_ = nullptr;
    mode_t savedMask_ = 022;
    TempFolder temp_;
    fs::path data_;
    fs::path logFile_;
};

TEST_F(ChannelAccessUsers, OneMemberLogsAnotherViewsAndClearsTheOutsiderGetsNothing) {
    PeerProcess control = Control(users_->member, 3, "first");
    ASSERT_EQ(control.ReadLine(), "logged");

    // The channel is the group's, in the machine-wide namespace; the folder and file too.
    for (const auto& [path, mode] :
         {std::pair{PathOf("Global\\ZelvarLog", platform::ObjectKind::SharedMemory), 0660u},
          std::pair{PathOf("Global\\ZelvarLogSemaphore", platform::ObjectKind::Semaphore), 0660u},
          std::pair{logFile_.parent_path().string(), 02770u},
          std::pair{logFile_.string(), 0660u}}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 07777, mode) << path;
        EXPECT_EQ(info.st_gid, users_->gid) << path;
        EXPECT_EQ(info.st_uid, users_->member.uid) << path;
    }

    // Another member sees the entries live and in the file, and empties the channel.
    const std::vector<std::string> firstThree = {"first 0", "first 1", "first 2"};
    std::vector<std::string> seen = View(users_->otherMember, "read");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "global 1 count 3");
    EXPECT_EQ(Entries(seen), firstThree);
    EXPECT_EQ(Entries(View(users_->otherMember, "file", logFile_.string())), firstThree);
    EXPECT_EQ(View(users_->otherMember, "clear"), std::vector<std::string>{"cleared"});
    EXPECT_EQ(View(users_->otherMember, "read").at(0), "global 1 count 0");
    control.WriteLine("more 2 second");
    ASSERT_EQ(control.ReadLine(), "logged");
    seen = View(users_->otherMember, "read");
    EXPECT_EQ(Entries(seen), (std::vector<std::string>{"second 0", "second 1"}));

    // The other member's own control joins the same channel and the same file.
    PeerProcess other = Control(users_->otherMember, 1, "other");
    ASSERT_EQ(other.ReadLine(), "logged");
    EXPECT_EQ(Entries(View(users_->member, "read")),
              (std::vector<std::string>{"second 0", "second 1", "other 0"}));
    EXPECT_EQ(Entries(View(users_->member, "file", logFile_.string())),
              (std::vector<std::string>{"first 0", "first 1", "first 2", "second 0", "second 1",
                                        "other 0"}));

    // The outsider reads nothing and clears nothing of the group's: its machine-wide names are
    // its own, and the group's objects are out of its reach.
    const std::string denied = platform::SystemErrorText(EACCES);
    seen = View(users_->outsider, "read");
    EXPECT_TRUE(Has(seen, "no channel"));
    EXPECT_EQ(View(users_->outsider, "file", logFile_.string()).back(), "no file");
    View(users_->outsider, "clear");
    EXPECT_EQ(Entries(View(users_->member, "read")).size(), 3u);
    // Its control cannot write the group's log file, and says so; its channel is its own.
    PeerProcess outsider = Control(users_->outsider, 1, "outsider");
    const std::vector<std::string> said = {outsider.ReadLine(), outsider.ReadLine()};
    EXPECT_TRUE(Has(said, "Cannot open the log file " + logFile_.string() + ": " + denied));
    EXPECT_TRUE(Has(said, "logged"));
    EXPECT_EQ(View(users_->outsider, "read").at(0), "global 0 count 1");
    EXPECT_EQ(Entries(View(users_->member, "read")).size(), 3u);

    for (PeerProcess* peer : {&control, &other, &outsider}) {
        peer->WriteLine("quit");
        EXPECT_EQ(peer->Wait(), 0);
    }
}

}  // namespace
