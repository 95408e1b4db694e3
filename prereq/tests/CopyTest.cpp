/*
 * Tests CopyWithoutOverwrite and FileOpensForReading against real files in a temporary folder.
 * Each test walks a table of cases under SCOPED_TRACE, so a failure names its case. The shared
 * helpers build each source (WriteFile, Pattern) and check each target (FileBytes, ModeOf). The
 * copy must match the source byte for byte with the same permission bits. It must return EEXIST
 * rather than touch any entry already at the target, and on bad input or a write cut short it must
 * return an errno value and leave no target behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "FileHelpers.h"
#include "prereq/LinuxMapping.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;
using namespace prereq;
using namespace prereq_test;

namespace {

// The sizes and file size limits below sit on multiples of this and one byte either side, e.g.
// 65535, 65536 and 65537.
constexpr std::size_t kChunk = 64 * 1024;

// Keeps the process umask for the length of a test.
class UmaskGuard {
public:
    // umask returns the mask it replaces, so saved_ holds what the destructor puts back, even when
    // an assertion ends the test early.
    explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved_); }

private:
    mode_t saved_;
};

}  // namespace

TEST(CopyWithoutOverwrite, CopiesEveryByteAndKeepsThePermissionBits) {
    struct Case {
        std::size_t size;
        mode_t mode;
    };
    // Sizes around the copy's chunk; modes that a umask of 022 would change if it applied.
    const Case cases[] = {{0, 0644},
                          {1, 0755},
                          {kChunk - 1, 0664},
                          {kChunk, 0600},
                          {kChunk + 1, 0666},
                          {3 * kChunk + 7, 0400},
                          {(1u << 20) + 3, 0777}};
    // With 022 in force, 0777 masked would give 0755 and 0666 would give 0644, so an exact match
    // on those cases shows the umask did not shape the target's bits.
    UmaskGuard umask(022);
    TempFolder temp;
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " mode " + std::to_string(c.mode));
        const fs::path source = temp.Path() / ("source" + std::to_string(c.size));
        const fs::path target = temp.Path() / ("target" + std::to_string(c.size));
        // The seed equals the size, so each case has its own bytes and a target left over from
        // another case could not match.
        const std::string data = Pattern(c.size, static_cast<unsigned>(c.size));
        WriteFile(source, data, c.mode);
        EXPECT_EQ(CopyWithoutOverwrite(source, target), 0);
        EXPECT_EQ(FileBytes(target), data);
        EXPECT_EQ(ModeOf(target), static_cast<int>(c.mode));
    }
}

TEST(CopyWithoutOverwrite, SetIdBitsAreNotCarriedOver) {
    TempFolder temp;
    WriteFile(temp.Path() / "source", "x", 04755);
    // Stops here when the setup itself did not keep the set-user-ID bit, since the check below
    // would then prove nothing.
    ASSERT_EQ(ModeOf(temp.Path() / "source"), 04755);
    EXPECT_EQ(CopyWithoutOverwrite(temp.Path() / "source", temp.Path() / "target"), 0);
    // The set-user-ID bit 04000 is dropped: a 04755 source gives a 0755 target.
    EXPECT_EQ(ModeOf(temp.Path() / "target"), 0755);
}

TEST(CopyWithoutOverwrite, ABadSourceOrTargetFolderLeavesNoTarget) {
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& source);
        const char* targetFolder;
        int error;
    };
    const Case cases[] = {
        {"missing source", [](const fs::path&) {}, ".", ENOENT},
        {"source is a folder", [](const fs::path& s) { fs::create_directory(s); }, ".", EISDIR},
        // A FIFO would block a plain open until some writer came along.
        {"source is a FIFO", [](const fs::path& s) { ::mkfifo(s.c_str(), 0644); }, ".", EINVAL},
        {"target folder missing", [](const fs::path& s) { WriteFile(s, "data"); }, "absent",
         ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const fs::path source = temp.Path() / "source";
        // The "absent" case puts the target under a folder that does not exist; the other cases
        // use "." so the target sits in the temporary folder itself.
        const fs::path target = temp.Path() / c.targetFolder / "target";
        c.prepare(source);
        EXPECT_EQ(CopyWithoutOverwrite(source, target), c.error);
        // symlink_status does not follow links, so a link left at the target would also count as a
        // leftover.
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
}

TEST(CopyWithoutOverwrite, NeverReplacesWhatIsAlreadyThere) {
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& target, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"a file", [](const fs::path& t, const fs::path&) { WriteFile(t, "old", 0600); }},
        {"a folder", [](const fs::path& t, const fs::path&) { fs::create_directory(t); }},
        {"a link to a file",
         [](const fs::path& t, const fs::path& e) {
             WriteFile(e, "old", 0600);
             fs::create_symlink(e, t);
         }},
        // A second name of another file: that file must not change.
        {"a hard link of another file",
         [](const fs::path& t, const fs::path& e) {
             WriteFile(e, "old", 0600);
             fs::create_hard_link(e, t);
         }},
        // The link's destination must not be created through it.
        {"a link to nothing",
         [](const fs::path& t, const fs::path& e) { fs::create_symlink(e, t); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const fs::path source = temp.Path() / "source";
        const fs::path target = temp.Path() / "target";
        const fs::path elsewhere = temp.Path() / "elsewhere";
        WriteFile(source, "new");
        c.prepare(target, elsewhere);
        // The type is recorded before the copy, so a link or folder replaced by a regular file
        // shows as a change.
        const auto typeBefore = fs::symlink_status(target).type();
        const bool elsewhereBefore = fs::exists(elsewhere);

        EXPECT_EQ(CopyWithoutOverwrite(source, target), EEXIST);
        EXPECT_EQ(fs::symlink_status(target).type(), typeBefore);
        EXPECT_EQ(fs::exists(elsewhere), elsewhereBefore);
        if (elsewhereBefore) {
            EXPECT_EQ(FileBytes(elsewhere), "old");
        }
        // Only the file and hard link cases leave a regular file here; for the hard link, target
        // and elsewhere name one file, so both must still read "old" with mode 0600.
        if (fs::is_regular_file(fs::symlink_status(target))) {
            EXPECT_EQ(FileBytes(target), "old");
            EXPECT_EQ(ModeOf(target), 0600);
        }
    }
}

// The kernel's file size limit makes a write fail at a chosen byte, as a full disk would. The
// copy runs in a child process so the limit stays there.
TEST(CopyWithoutOverwrite, AWriteThatFailsPartWayLeavesNoPartialFile) {
    TempFolder temp;
    const std::string data = Pattern(4 * kChunk + 123);
    const fs::path source = temp.Path() / "source";
    const fs::path target = temp.Path() / "target";
    WriteFile(source, data);

    // The limit is set in a forked child so this process keeps its own. With SIGXFSZ ignored, a
    // write past the limit fails with EFBIG instead of killing the child. The copy's result comes
    // back as the exit code, and a child ended by a signal gives -1.
    const auto copyWithLimit = [&](rlim_t limit) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            ::_exit(CopyWithoutOverwrite(source, target));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    // A limit of 0 fails the very first write, and data.size() - 1 fails only on the last byte.
    const rlim_t limits[] = {0, 1, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk, data.size() - 1};
    for (const rlim_t limit : limits) {
        SCOPED_TRACE("fails after byte " + std::to_string(limit));
        EXPECT_EQ(copyWithLimit(limit), EFBIG);
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    // With room for every byte the same copy goes through.
    EXPECT_EQ(copyWithLimit(data.size()), 0);
    // The same target name is free again here because every failed run above left nothing at it.
    EXPECT_EQ(FileBytes(target), data);
}

TEST(Probe, OnlyAFileThatOpensCountsAsPresent) {
    TempFolder temp;
    const fs::path file = temp.Path() / "file";
    const fs::path folder = temp.Path() / "folder";
    const fs::path fifo = temp.Path() / "fifo";
    const fs::path link = temp.Path() / "link";
    const fs::path dangling = temp.Path() / "dangling";
    // Mode 0000 lets only root open the file, which the first check depends on.
    WriteFile(file, "x", 0000);
    fs::create_directory(folder);
    ::mkfifo(fifo.c_str(), 0644);
    fs::create_symlink(file, link);
    fs::create_symlink(temp.Path() / "nothing", dangling);

    // Root reads a file whatever its bits say; anyone else does not.
    EXPECT_EQ(FileOpensForReading(file), ::geteuid() == 0);
    ::chmod(file.c_str(), 0644);
    EXPECT_TRUE(FileOpensForReading(file));
    // A link to a readable file counts as present, so the probe follows links; the dangling link
    // below does not count.
    EXPECT_TRUE(FileOpensForReading(link));
    EXPECT_FALSE(FileOpensForReading(folder));
    EXPECT_FALSE(FileOpensForReading(fifo));
    EXPECT_FALSE(FileOpensForReading(dangling));
    EXPECT_FALSE(FileOpensForReading(temp.Path() / "absent"));
}
