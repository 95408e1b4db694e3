// The control's files in the shared folders: what cannot be written is said once per cause and
// again when the cause comes back after a write went through (a real full tmpfs in a mount
// namespace of the test's own); a file planted in the place of a log or an option file is said,
// with whose it is, and left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ControlLog.h"
#include "OptionCache.h"
#include "OptionFiles.h"
#include "platform/ProfileFile.h"
#include "platform/SystemError.h"
#include "testsupport/FileBytes.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/SyscallFaults.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;
using testsupport::CallRule;
using testsupport::FaultyChild;

namespace {

// What a child process said, one line each, read by the test once the child has ended.
class ChildLines {
public:
    // The pipe is made before FaultyChild forks, so parent and child share both ends. O_CLOEXEC
    // keeps it out of any program the child execs.
    ChildLines() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
    // After Heard, the write end is -1; closing it then just fails with EBADF.
    ~ChildLines() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void Say(const std::string& line) const {
        const std::string text = line + "\n";
        // Each line is a single write. Pipe writes of up to PIPE_BUF bytes are atomic, so short
        // lines never interleave.
        EXPECT_EQ(::write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::vector<std::string> Heard() {
        ::close(fds_[1]);
        fds_[1] = -1;
        std::string text;
        char buffer[512];
        ssize_t got = 0;
        while ((got = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size();) {
            // Every Say ends with a newline, so each piece split out here is one said line.
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

private:
    int fds_[2] = {-1, -1};
};

class ControlFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own IPC names and an empty report memory, since reports are said only
        // once per cause.
        UsePrivateIpcNamespace();
        platform::ForgetReportsMade();
    }

    // Runs `body` in a child with a mount namespace of its own, its reports said as lines
    // "report <caption>: <text>" among the body's own.
    std::vector<std::string> InPrivateMounts(const std::function<void(const ChildLines&)>& body,
                                             std::vector<CallRule> rules = {}) {
        ChildLines lines;
        FaultyChild child(
            std::move(rules),
            [&] {
                // The sink is set inside the child. Its reports reach the pipe, and the parent's
                // sink is left untouched.
                platform::SetReportSink([&](std::string_view caption, std::string_view text) {
                    lines.Say("report " + std::string(caption) + ": " + std::string(text));
                });
                body(lines);
                return 0;
            },
            true);
        const int status = child.Wait();
        // No lines are returned and skipped_ is set, so the caller must check skipped_ before
        // comparing.
        if (status == FaultyChild::kNoNamespace) {
            skipped_ = true;
            return {};
        }
        EXPECT_EQ(status, 0);
        return lines.Heard();
    }

    // A small tmpfs over `folder`; the lines say when it could not be had.
    static bool SmallDisk(const fs::path& folder, const ChildLines& lines) {
        std::string why;
        if (!testsupport::MountTmpfs(folder, "size=64k,mode=0755", &why)) {
            lines.Say("no tmpfs: " + why);
            return false;
        }
        return true;
    }

    TempFolder temp_;
    bool skipped_ = false;
};

TEST_F(ControlFiles, AFullDiskIsSaidOnceAndAgainWhenItComesBackAfterAWriteWentThrough) {
    const fs::path folder = temp_.Path() / "Logging";
    fs::create_directory(folder);
    const fs::path log = folder / "Zelvar.log";
    const fs::path options = folder / "K300Options.ini";
    // The expected reports end with the system's text for ENOSPC.
    const std::string full = platform::SystemErrorText(ENOSPC);
    struct Writer {
        const char* what;
        std::string report;
        // Writes once; true when it went through.
        std::function<std::function<bool(const std::string&)>()> make;
    };
    // make runs inside the child after the tmpfs is mounted. The log or option file is therefore
    // created on the small disk.
    const Writer writers[] = {
        {"the control's log", "report Cannot write the log file " + log.string() + ": " + full,
         [&] {
             auto control = std::make_shared<simscanner::ControlLog>(log, "ZelvarLog");
             control->Open();
             // Write's result is ignored: it can succeed through the live channel alone, as the
             // planted-file test shows. Only growth of the file counts as written.
             return [control, &log](const std::string& text) {
                 const auto before = fs::file_size(log);
                 control->Write(simscanner::kSourceControl, text);
                 return fs::file_size(log) > before;
             };
         }},
        {"an option file", "report Cannot save the option file " + options.string() + ": " + full,
         [&] {
             auto cache = std::make_shared<simscanner::OptionCache>(options);
             // The cache is shared into the lambda, so it stays alive after make returns.
             return [cache](const std::string& text) { return cache->Set("S", "Key", text); };
         }},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.what);
        const auto heard = InPrivateMounts([&](const ChildLines& lines) {
            // Without a tmpfs the child says why and stops. The comparison below then fails with
            // that reason among the heard lines.
            if (!SmallDisk(folder, lines)) {
                return;
            }
            const auto write = writer.make();
            const fs::path filler = folder / "filler";
            // After the disk is filled, the first failing write brings the one report. The
            // expected lines put it between "full" and the first "failed", and the next two
            // failures stay silent.
            lines.Say(testsupport::FillUp(filler) ? "full" : "not full");
            for (int i = 0; i < 3; ++i) {
                lines.Say(write("on a full disk") ? "written" : "failed");
            }
            // Freeing the filler lets one write through, which makes the control forget the cause.
            // The next ENOSPC is therefore reported again.
            fs::remove(filler);
            lines.Say(write("with room") ? "written" : "failed");
            lines.Say(testsupport::FillUp(filler) ? "full" : "not full");
            // The last page of a log holds a few more entries: the disk is full when they fail.
            int written = 0;
            // The second report comes from the write that ends this loop, so it lands before the
            // "failed" said next. The cap of 1000 bounds the loop.
            while (written < 1000 && write("until full again " + std::to_string(written))) {
                ++written;
            }
            lines.Say("failed");
            // A further failure with the cause unchanged adds no report, which is the "once" under
            // test.
            lines.Say(write("still full") ? "written" : "failed");
        });
        if (skipped_) {
            GTEST_SKIP() << "no private mount namespace here (root, or user namespaces, needed)";
        }
        EXPECT_EQ(heard,
                  (std::vector<std::string>{"full", writer.report, "failed", "failed", "failed",
                                            "written", "full", writer.report, "failed", "failed"}));
    }
}

TEST_F(ControlFiles, AFilePlantedInThePlaceOfALogOrAnOptionFileIsSaidAndLeftAlone) {
    const fs::path folder = temp_.Path() / "shared";
    // mkdir's mode is narrowed by the umask, so chmod then sets 02770 exactly: a setgid,
    // group-writable folder.
    ASSERT_EQ(::mkdir(folder.c_str(), 02770), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
    // The link target lies outside the shared folder and holds known bytes. Any write through the
    // link would change what FileBytes returns.
    const fs::path victim = temp_.Path() / ".profile";
    const std::string victimBytes = "[S]\nKey=victim's own\n";
    struct Use {
        const char* what;
        const char* name;
        std::string caption;
        std::function<void(const fs::path&)> use;
    };
    // Each use reaches the file only through its path in the shared folder: opening a log,
    // seeding, reading and saving an option file.
    const Use uses[] = {
        {"the control's log opened", "Zelvar.log", "Cannot open the log file ",
         [](const fs::path& file) {
             simscanner::ControlLog log(file, "ZelvarLog");
             EXPECT_TRUE(log.Open());  // the live channel goes on
             EXPECT_FALSE(log.FileOpen());
             EXPECT_TRUE(log.Write(simscanner::kSourceControl, "goes to the channel"));
         }},
        {"an option file seeded", "K300Options.ini", "Cannot create the option file ",
         [](const fs::path& file) { simscanner::SeedOptionFiles(file.parent_path()); }},
        {"an option read", "K300Options.ini", "Cannot read the option file ",
         [](const fs::path& file) {
             // A refused read yields an empty value.
             EXPECT_EQ(simscanner::OptionCache(file).Get("S", "Key"), "");
         }},
        {"an option saved", "K300Options.ini", "Cannot save the option file ",
         [](const fs::path& file) {
             EXPECT_FALSE(simscanner::OptionCache(file).Set("S", "Key", "changed"));
         }},
    };
    for (const Use& use : uses) {
        SCOPED_TRACE(use.what);
        // Cleared per use, so a report made by an earlier use cannot silence this one.
        platform::ForgetReportsMade();
        // Each round starts with the same bytes in the target.
        ASSERT_TRUE(platform::WriteProfileString(victim, "S", "Key", "victim's own"));
        const fs::path at = folder / use.name;
        // The symbolic link stands where the code expects its own file.
        ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0);
        std::vector<std::string> said;
        platform::SetReportSink([&](std::string_view caption, std::string_view text) {
            said.push_back(std::string(caption) + ": " + std::string(text));
        });
        use.use(at);
        // Resetting the sink matters because the old one captures a vector that goes out of scope
        // at the end of this round.
        platform::SetReportSink({});
        ASSERT_FALSE(said.empty());
        const std::string& first = said.front();
        // Only the start is checked, because the owner text after it varies.
        EXPECT_EQ(first.rfind(use.caption + at.string() + ": refused, owner ", 0), 0u) << first;
        EXPECT_NE(first.find(": it is a symbolic link"), std::string::npos) << first;
        EXPECT_EQ(FileBytes(victim), victimBytes);
        // Refused, not removed: the link itself must still be in place.
        EXPECT_TRUE(fs::is_symlink(at));
        fs::remove(at);
        // Seeding also makes the other option file beside the refused one. Emptying the folder
        // keeps the next round's name free for symlink.
        for (const auto& entry : fs::directory_iterator(folder)) {
            fs::remove(entry.path());  // what seeding made beside it
        }
    }
}

TEST_F(ControlFiles, AnOptionFileWhoseFlushFailsIsNeitherMadeNorLeftUnsaid) {
    const fs::path folder = temp_.Path() / "Tessaro";
    fs::create_directory(folder);
    ChildLines lines;
    // fsync and fdatasync fail with EIO only inside the child, so nothing written there can be
    // flushed.
    FaultyChild child(
        {{SYS_fsync, CallRule::Action::Fail, EIO}, {SYS_fdatasync, CallRule::Action::Fail, EIO}},
        [&] {
            platform::SetReportSink([&](std::string_view caption, std::string_view text) {
                lines.Say(std::string(caption) + ": " + std::string(text));
            });
            lines.Say(simscanner::SeedOptionFiles(folder) ? "seeded" : "not seeded");
            return 0;
        });
    ASSERT_EQ(child.Wait(), 0);
    const std::string io = platform::SystemErrorText(EIO);
    // Each file is tried in turn and reported once, generic first, before seeding says it failed.
    EXPECT_EQ(
        lines.Heard(),
        (std::vector<std::string>{
            "Cannot create the option file " + (folder / "GenericOptions.ini").string() + ": " + io,
            "Cannot create the option file " + (folder / "K300Options.ini").string() + ": " + io,
            "not seeded"}));
    // No file may be left behind after a failed flush, so a later seeding starts from nothing.
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
