// Files in a shared folder. What a member puts under a file's name (a link, a second name of
// another user's file, a FIFO, a file that is not the group's) is refused by every program that
// meets it and never written through or replaced; a file made once appears whole and flushed,
// and the program that loses the race to make it takes the winner's; without unnamed files the
// temporary name leaves nothing behind and never takes a name someone else put there; and a
// failure said once is said again when it comes back after a success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/ObjectAccess.h"
#include "platform/ProfileFile.h"
#include "platform/SharedFolder.h"
#include "platform/SystemError.h"
#include "testsupport/FileBytes.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/SyscallFaults.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestUsers.h"

using namespace platform;
using testsupport::CallRule;
using testsupport::FaultyChild;
namespace fs = std::filesystem;

namespace {

std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct stat LinkStat(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// A folder of `group`, set-group-id, as the installation makes the data folders.
fs::path MakeSharedFolder(const fs::path& path, gid_t group) {
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(::chown(path.c_str(), ::geteuid(), group), 0);
    EXPECT_EQ(::chmod(path.c_str(), 02770), 0);
    return path;
}

// One line from a child process to the test.
class ChildLine {
public:
    ChildLine() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
    ~ChildLine() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // In the child.
    void Say(const std::string& line) const {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // In the test, once the child has ended.
    std::string Heard() const {
        ::close(fds_[1]);
        fds_[1] = -1;
        std::string text;
        char buffer[512];
        ssize_t got = 0;
        while ((got = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }

private:
    mutable int fds_[2] = {-1, -1};
};

// What a program does with a file in a shared folder, as the programs do it; the answer as the
// peer program gives it ("appended", "refused <why>", "error <errno>" ...).
struct Use {
    const char* command;  // of the peer program
    const char* done;     // its answer when the file was used
    std::function<std::string(const fs::path&)> inProcess;
};

std::string Answer(bool ok, const char* done, const std::string& why) {
    if (ok) {
        return done;
    }
    return IsRefusal(why) ? "refused " + why : "error " + std::to_string(errno);
}

std::string Written(int fd, const char* done, const std::string& why) {
    const bool ok = fd >= 0 && ::write(fd, "x", 1) == 1;
    if (fd >= 0) {
        ::close(fd);
    }
    return Answer(ok, done, why);
}

const std::vector<Use>& Uses() {
    static const std::vector<Use> uses = {
        {"append", "appended",
         [](const fs::path& file) {
             std::string why;
             return Written(OpenForAppend(file, &why), "appended", why);
         }},
        {"save", "saved",
         [](const fs::path& file) {
             std::string why;
             return Written(OpenForSaving(file, &why), "saved", why);
         }},
        {"seed", "seeded",
         [](const fs::path& file) {
             std::string why;
             return Answer(CreateFileOnce(file, "x", &why), "seeded", why);
         }},
        {"replace", "replaced",
         [](const fs::path& file) {
             std::string why;
             return Answer(WriteProfileString(file, "S", "Key", "x", &why), "replaced", why);
         }},
        {"read", "read",
         [](const fs::path& file) {
             std::string why;
             const std::string value = GetProfileString(file, "S", "Key", "absent", &why);
             return why.empty() ? "read " + value : Answer(false, "", why);
         }},
    };
    return uses;
}

// Something planted under a file's name, and the file of someone else it would reach.
struct Planted {
    struct stat before {};
    std::string bytes;  // of the file it would reach
};

void ExpectLeftAlone(const fs::path& at, const Planted& planted, const fs::path& reached) {
    const struct stat after = LinkStat(at);
    EXPECT_EQ(after.st_ino, planted.before.st_ino) << at << " was replaced";
    EXPECT_EQ(after.st_mode, planted.before.st_mode);
    EXPECT_EQ(after.st_uid, planted.before.st_uid);
    if (!reached.empty()) {
        EXPECT_EQ(FileBytes(reached), planted.bytes) << reached << " was written through";
    }
}

// The same user plants and uses: links, second names and FIFOs are refused in any folder.
TEST(SharedFiles, LinksSecondNamesAndFifosAreRefusedAndLeftAlone) {
    TempFolder temp;
    const fs::path own = temp.Path() / "own.ini";
    for (const bool shared : {false, true}) {
        const fs::path folder = temp.Path() / (shared ? "shared" : "plain");
        if (shared) {
            MakeSharedFolder(folder, ::getegid());
        } else {
            fs::create_directory(folder);
        }
        const fs::path at = folder / "Target.ini";
        struct Plot {
            const char* what;
            std::function<int()> plant;
            const char* reason;
        };
        const Plot plots[] = {
            {"a link", [&] { return ::symlink(own.c_str(), at.c_str()); }, "it is a symbolic link"},
            {"a second name", [&] { return ::link(own.c_str(), at.c_str()); },
             "it has 2 names (hard links)"},
            {"a FIFO", [&] { return ::mkfifo(at.c_str(), 0600); }, "it is not a regular file"},
        };
        for (const Plot& plot : plots) {
            for (const Use& use : Uses()) {
                if (!shared && use.command == std::string("save") &&
                    std::string(plot.what) != "a FIFO") {
                    continue;  // a name the user chose is the user's, links and all
                }
                SCOPED_TRACE(std::string(shared ? "shared, " : "plain, ") + plot.what + ", " +
                             use.command);
                ASSERT_TRUE(WriteProfileString(own, "S", "Key", "own"));
                ASSERT_EQ(plot.plant(), 0);
                const Planted planted{LinkStat(at), FileBytes(own)};
                const std::string answer = use.inProcess(at);
                EXPECT_EQ(answer.rfind("refused refused, owner ", 0), 0u) << answer;
                EXPECT_NE(answer.find(plot.reason), std::string::npos) << answer;
                ExpectLeftAlone(at, planted, own);
                ASSERT_EQ(::unlink(at.c_str()), 0);
            }
        }
    }
}

// The rest of the plots need real users: a member plants, another member's program meets it.
class SharedFilesUsers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        users_ = TestUsers::Get(&why);
        if (users_ == nullptr) {
            GTEST_SKIP() << "no other users to test with: " << why;
        }
        ASSERT_EQ(::chmod(temp_.Path().c_str(), 0755), 0);
        shared_ = MakeSharedFolder(temp_.Path() / "shared", users_->gid);
        ASSERT_EQ(::chown(shared_.c_str(), 0, users_->gid), 0);
        // The victim's own files: a private one in her folder, and an option file of the group's
        // that every member may write (so the kernel lets a member link it).
        victimFolder_ = temp_.Path() / "victim";
        fs::create_directory(victimFolder_);
        privateFile_ = victimFolder_ / ".profile";
        groupFile_ = victimFolder_ / "K300Options.ini";
        WriteAs(privateFile_, "victim's own\n", Victim().uid, Victim().gid, 0644);
        WriteAs(groupFile_, "[S]\nKey=victim\n", Victim().uid, users_->gid, 0660);
        ASSERT_EQ(::chown(victimFolder_.c_str(), Victim().uid, Victim().gid), 0);
    }

    const TestUser& Planter() const { return users_->member; }
    const TestUser& Victim() const { return users_->otherMember; }

    static void WriteAs(const fs::path& path, const std::string& bytes, uid_t uid, gid_t gid,
                        mode_t mode) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ASSERT_EQ(::fchown(fd, uid, gid), 0);
        ASSERT_EQ(::fchmod(fd, mode), 0);
        ::close(fd);
    }

    static std::string Run(const TestUser& user, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {SHARED_FILE_PEER};
        argv.insert(argv.end(), args.begin(), args.end());
        PeerProcess peer(AsUser(user, argv));
        const std::string line = peer.ReadLine();
        peer.Wait();
        return line;
    }

    const TestUsers* users_ = nullptr;
    TempFolder temp_;
    fs::path shared_;
    fs::path victimFolder_;
    fs::path privateFile_;
    fs::path groupFile_;
};

TEST_F(SharedFilesUsers, WhatAMemberPlantsIsRefusedByAnotherMembersProgramsAndLeftAlone) {
    const fs::path at = shared_ / "Target.ini";
    const std::string group = DescribeGroup(users_->gid);
    struct Plot {
        const char* what;
        std::function<void()> plant;
        const TestUser* owner;  // of what is found under the name
        fs::path reached;       // the victim's file it would reach
        std::string reason;
    };
    const Plot plots[] = {
        {"a link to the victim's own file",
         [&] {
             ASSERT_EQ(Run(Planter(), {"plant-link", at, privateFile_}), "planted");
         },
         &Planter(), privateFile_, "it is a symbolic link"},
        {"a second name of an option file of the victim's",
         [&] {
             ASSERT_EQ(Run(Planter(), {"plant-hardlink", at, groupFile_}), "planted");
         },
         &Victim(), groupFile_, "it has 2 names (hard links)"},
        {"a FIFO",
         [&] {
             ASSERT_EQ(Run(Planter(), {"plant-fifo", at}), "planted");
         },
         &Planter(),
         {},
         "it is not a regular file"},
        {"a member's file of another group",
         [&] {
             ASSERT_EQ(Run(Planter(), {"plant-file", at, std::to_string(Planter().gid)}),
                       "planted");
         },
         &Planter(),
         {},
         "its group is not " + group},
        {"a file of a user outside the group",
         [&] { WriteAs(at, "[S]\nKey=planted\n", users_->outsider.uid, users_->gid, 0666); },
         &users_->outsider,
         {},
         "its owner is neither root nor a member of " + group},
    };
    for (const Plot& plot : plots) {
        for (const Use& use : Uses()) {
            SCOPED_TRACE(std::string(plot.what) + ", " + use.command);
            plot.plant();
            const Planted planted{LinkStat(at),
                                  plot.reached.empty() ? "" : FileBytes(plot.reached)};
            const std::string answer = Run(Victim(), {use.command, at, "x"});
            EXPECT_EQ(answer.rfind("refused refused, owner " + plot.owner->name + " (uid ", 0), 0u)
                << answer;
            EXPECT_NE(answer.find(plot.reason), std::string::npos) << answer;
            EXPECT_NE(answer.find(", mode 0"), std::string::npos) << answer;
            ExpectLeftAlone(at, planted, plot.reached);
            ASSERT_EQ(::unlink(at.c_str()), 0);
        }
    }
    EXPECT_EQ(FileBytes(privateFile_), "victim's own\n");
    EXPECT_EQ(FileBytes(groupFile_), "[S]\nKey=victim\n");
}

TEST_F(SharedFilesUsers, FilesOfTheGroupMadeByAMemberOrRootAreUsedByAnotherMember) {
    const fs::path at = shared_ / "Target.ini";
    struct Plot {
        const char* what;
        std::function<void()> make;
    };
    const Plot plots[] = {
        {"made by a member",
         [&] {
             ASSERT_EQ(Run(Planter(), {"seed", at, "[S]\nKey=made\n"}), "seeded");
         }},
        {"made by root", [&] { WriteAs(at, "[S]\nKey=made\n", 0, users_->gid, 0660); }},
    };
    for (const Plot& plot : plots) {
        for (const Use& use : Uses()) {
            SCOPED_TRACE(std::string(plot.what) + ", " + use.command);
            plot.make();
            const std::string answer = Run(Victim(), {use.command, at, "x"});
            EXPECT_EQ(answer,
                      std::string(use.done) + (std::string(use.command) == "read" ? " made" : ""));
            ASSERT_EQ(::unlink(at.c_str()), 0);
        }
    }
}

// The calls the checks below fail or hold.
CallRule NoUnnamedFiles() {
    // As many network and foreign file systems answer an open with O_TMPFILE.
    return {SYS_openat, CallRule::Action::Fail, EOPNOTSUPP, 2, __O_TMPFILE};
}

std::string OutcomeOfCreateFileOnce(const fs::path& file, const std::string& content) {
    std::string why;
    return CreateFileOnce(file, content, &why) ? "made" : "failed " + why;
}

TEST(SharedFileFaults, AFileMadeOnceIsFlushedBeforeItHasANameAndAFailedFlushIsSaid) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "no unnamed files");
        TempFolder temp;
        const fs::path folder = MakeSharedFolder(temp.Path() / "shared", ::getegid());
        const fs::path file = folder / "K300Options.ini";
        std::vector<CallRule> rules = {{SYS_fsync, CallRule::Action::Fail, EIO},
                                       {SYS_fdatasync, CallRule::Action::Fail, EIO}};
        if (!unnamed) {
            rules.push_back(NoUnnamedFiles());
        }
        ChildLine line;
        FaultyChild child(rules, [&] {
            line.Say(OutcomeOfCreateFileOnce(file, "[S]\nKey=made\n"));
            return 0;
        });
        ASSERT_EQ(child.Wait(), 0);
        EXPECT_EQ(line.Heard(), "failed " + SystemErrorText(EIO));
        // Neither the file nor a temporary name of it.
        EXPECT_TRUE(Listing(folder).empty());
    }
}

TEST(SharedFileFaults, TheProgramThatLosesTheRaceToMakeAFileTakesTheWinnersFile) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "no unnamed files");
        TempFolder temp;
        const fs::path folder = MakeSharedFolder(temp.Path() / "shared", ::getegid());
        const fs::path file = folder / "K300Options.ini";
        std::vector<CallRule> rules = {{SYS_linkat, CallRule::Action::Hold}};
        if (!unnamed) {
            rules.insert(rules.begin(), NoUnnamedFiles());
        }
        ChildLine line;
        FaultyChild loser(rules, [&] {
            line.Say(OutcomeOfCreateFileOnce(file, "[S]\nKey=loser\n"));
            return 0;
        });
        // The loser has found no file and is about to give its own the name...
        const auto link = loser.NextHeld();
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(loser.Text(*link, 3), "K300Options.ini");
        // ... when the winner, another program, makes it.
        ChildLine winnerLine;
        FaultyChild winner({}, [&] {
            winnerLine.Say(OutcomeOfCreateFileOnce(file, "[S]\nKey=winner\n"));
            return 0;
        });
        ASSERT_EQ(winner.Wait(), 0);
        EXPECT_EQ(winnerLine.Heard(), "made");
        ASSERT_TRUE(loser.Resume(*link));
        while (const auto more = loser.NextHeld(2000)) {
            loser.Resume(*more);
        }
        ASSERT_EQ(loser.Wait(), 0);
        EXPECT_EQ(line.Heard(), "made");  // no failure to say
        EXPECT_EQ(FileBytes(file), "[S]\nKey=winner\n");
        EXPECT_EQ(Listing(folder), std::set<std::string>{"K300Options.ini"});
    }
}

TEST(SharedFileFaults, WithoutUnnamedFilesANameSomeoneElsePutThereIsNeverTaken) {
    TempFolder temp;
    const fs::path elsewhere = temp.Path() / "elsewhere.ini";
    struct Plot {
        const char* what;
        std::function<int(const fs::path&)> plant;
    };
    const Plot plots[] = {
        {"a file",
         [](const fs::path& at) {
             const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
             const bool ok = fd >= 0 && ::write(fd, "planted", 7) == 7;
             ::close(fd);
             return ok ? 0 : -1;
         }},
        {"a link", [&](const fs::path& at) { return ::symlink(elsewhere.c_str(), at.c_str()); }},
    };
    for (const Plot& plot : plots) {
        SCOPED_TRACE(plot.what);
        ASSERT_TRUE(WriteProfileString(elsewhere, "S", "Key", "elsewhere"));
        const std::string elsewhereBytes = FileBytes(elsewhere);
        const fs::path folder = MakeSharedFolder(temp.Path() / "shared", ::getegid());
        const fs::path file = folder / "K300Options.ini";
        ChildLine line;
        FaultyChild child({NoUnnamedFiles(), {SYS_openat, CallRule::Action::Hold, 0, 2, O_CREAT}},
                          [&] {
                              line.Say(OutcomeOfCreateFileOnce(file, "[S]\nKey=made\n"));
                              return 0;
                          });
        // The moment it makes its temporary name, someone else has put something there.
        const auto create = child.NextHeld();
        ASSERT_TRUE(create.has_value());
        const std::string temporary = child.Text(*create, 1);
        ASSERT_EQ(temporary.rfind("K300Options.ini.", 0), 0u) << temporary;
        const fs::path planted = folder / temporary;
        ASSERT_EQ(plot.plant(planted), 0);
        const struct stat before = LinkStat(planted);
        ASSERT_TRUE(child.Resume(*create));
        while (const auto more = child.NextHeld(2000)) {
            child.Resume(*more);
        }
        ASSERT_EQ(child.Wait(), 0);
        EXPECT_EQ(line.Heard(), "made");
        EXPECT_EQ(FileBytes(file), "[S]\nKey=made\n");
        // What was there is as it was, and nothing else of ours is left.
        const struct stat after = LinkStat(planted);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(FileBytes(planted), "planted");
        }
        EXPECT_EQ(FileBytes(elsewhere), elsewhereBytes);
        EXPECT_EQ(Listing(folder), (std::set<std::string>{"K300Options.ini", temporary}));
        fs::remove_all(folder);
    }
}

TEST(SharedFileFaults, WithoutUnnamedFilesNoTemporaryNameIsLeftBehind) {
    TempFolder temp;
    const fs::path folder = MakeSharedFolder(temp.Path() / "shared", ::getegid());
    const fs::path file = folder / "K300Options.ini";
    ChildLine line;
    FaultyChild child({NoUnnamedFiles()}, [&] {
        line.Say(OutcomeOfCreateFileOnce(file, "[S]\nKey=made\n"));
        std::string why;
        line.Say(WriteProfileString(file, "S", "Key", "changed", &why) ? "replaced" : why);
        return 0;
    });
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_EQ(line.Heard(), "made\nreplaced");
    EXPECT_EQ(FileBytes(file), "[S]\nKey=changed\n");
    EXPECT_EQ(Listing(folder), std::set<std::string>{"K300Options.ini"});
    struct stat info = LinkStat(file);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
}

TEST(ReportOnce, ACauseIsSaidOnceUntilItsCaptionIsCleared) {
    ForgetReportsMade();
    std::vector<std::string> said;
    SetReportSink([&](std::string_view caption, std::string_view text) {
        said.push_back(std::string(caption) + ": " + std::string(text));
    });
    const std::string full = SystemErrorText(ENOSPC);
    EXPECT_TRUE(ReportOnce("Cannot write the log file a.log", full));
    EXPECT_FALSE(ReportOnce("Cannot write the log file a.log", full));
    EXPECT_TRUE(ReportOnce("Cannot write the log file b.log", full));
    // Another cause under the same caption is said too.
    EXPECT_TRUE(ReportOnce("Cannot write the log file a.log", SystemErrorText(EIO)));
    // A write went through: what comes back is said again, the other file's cause is not.
    ClearReports("Cannot write the log file a.log");
    EXPECT_TRUE(ReportOnce("Cannot write the log file a.log", full));
    EXPECT_FALSE(ReportOnce("Cannot write the log file a.log", full));
    EXPECT_FALSE(ReportOnce("Cannot write the log file b.log", full));
    SetReportSink({});
    ForgetReportsMade();
    EXPECT_EQ(said, (std::vector<std::string>{
                        "Cannot write the log file a.log: " + full,
                        "Cannot write the log file b.log: " + full,
                        "Cannot write the log file a.log: " + SystemErrorText(EIO),
                        "Cannot write the log file a.log: " + full,
                    }));
}

}  // namespace
