#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FileHelpers.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;
using namespace prereq_test;

extern char** environ;

namespace {

// Runs a program with the test's environment and waits for it; its exit code, or -1.
int RunProgram(const std::vector<std::string>& argv, bool quiet = false) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The program as `cmake --install` puts it, run inside a private mount namespace by
// in_namespace.sh. Root gets a plain mount namespace; anyone else one inside a user namespace.
class InstalledProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        unshare_ = {"unshare", ::geteuid() == 0 ? "-m" : "-rm", "--propagation", "private"};
        std::vector<std::string> probe = unshare_;
        probe.insert(
            probe.end(),
            {"/bin/sh", "-c", "mount -t tmpfs probe /usr/local/lib && mount -t tmpfs probe /opt"});
        if (RunProgram(probe, true) != 0) {
            GTEST_SKIP() << "no private mount namespace with tmpfs over /usr/local/lib and /opt "
                            "can be made here (unshare -m needs root or unprivileged user "
                            "namespaces); the installed program was not run";
        }
        const fs::path prefix = temp_.Path() / "prefix";
        ASSERT_EQ(RunProgram({PREPSTALL_CMAKE, "--install", PREPSTALL_BUILD_DIR, "--prefix",
                              prefix.string(), "--component", "Prepstall"},
                             true),
                  0)
            << "cmake --install failed";
        program_ = prefix / "bin" / "Prepstall";
        ASSERT_TRUE(fs::is_regular_file(program_)) << program_;
        fs::create_directories(Src());
        // The text of system errors must be the English one the expectations quote.
        ::setenv("LC_ALL", "C", 1);
    }

    // Runs the program `runs` times in one namespace; the mount options set up the folders.
    void RunInNamespace(int runs, const std::string& libOptions = "mode=0755",
                        const std::string& optOptions = "mode=0755") {
        std::vector<std::string> argv = unshare_;
        argv.insert(argv.end(), {"/bin/sh", PREPSTALL_NAMESPACE_SCRIPT, temp_.Path().string(),
                                 program_.string(), std::to_string(runs), libOptions, optOptions});
        ASSERT_EQ(RunProgram(argv), 0) << "the namespace script failed";
    }

    fs::path Src() const { return temp_.Path() / "src"; }
    fs::path Lib() const { return temp_.Path() / "lib"; }
    fs::path Folder() const { return temp_.Path() / "opt" / "Tessaro"; }
    std::string Out(const char* what, int run) const {
        return FileBytes(temp_.Path() / (std::string(what) + "." + std::to_string(run)));
    }

    TempFolder temp_;
    std::vector<std::string> unshare_;
    fs::path program_;
};

const std::string kLibrary = Pattern(300 * 1024 + 5, 7);
const std::string kDriverOptions = "[K300]\nEndorse=true\n";
const std::string kGenericOptions = "[Generic]\nLogLevel=3\n";

}  // namespace

TEST_F(InstalledProgramTest, PreparesAFreshWorkstationThenOnlyRunsTheBatchFileAgain) {
    WriteFile(Src() / "Atl71.dll", kLibrary, 0755);
    WriteFile(Src() / "K300Options.ini", kDriverOptions, 0664);
    WriteFile(Src() / "GenericOptions.ini", kGenericOptions, 0600);
    ::setenv("PREPSTALL_TEST_VALUE", "handed down", 1);
    // It records what it finds (so the copies came first), where it runs and what it inherited,
    // writes on both inherited outputs, then changes the sources: a second run that replaced
    // anything would now copy other bytes. It takes a while, so an unwaited batch file would not
    // have written the marker when the program ends.
    WriteFile(Src() / "KevrinSetup.bat",
              "sleep 0.2\n"
              "ls /opt/Tessaro /usr/local/lib >> marker\n"
              "pwd >> marker\n"
              "echo \"$PREPSTALL_TEST_VALUE\" >> marker\n"
              "echo to-stdout\n"
              "echo to-stderr >&2\n"
              "for f in Atl71.dll K300Options.ini GenericOptions.ini; do echo x >> $f; done\n"
              "exit 9\n",
              0644);

    RunInNamespace(2);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(Out("rc", run), "0\n");
        EXPECT_EQ(Out("stdout", run), "to-stdout\n");
        EXPECT_EQ(Out("stderr", run), "to-stderr\n");  // the batch file's line, no report
    }
    const std::string seen =
        "/opt/Tessaro:\nGenericOptions.ini\nK300Options.ini\n\n"
        "/usr/local/lib:\nAtl71.dll\n" +
        fs::canonical(Src()).string() + "\nhanded down\n";
    EXPECT_EQ(FileBytes(Src() / "marker"), seen + seen);

    EXPECT_EQ(Listing(Lib()), std::set<std::string>{"Atl71.dll"});
    EXPECT_EQ(FileBytes(Lib() / "Atl71.dll"), kLibrary);
    EXPECT_EQ(ModeOf(Lib() / "Atl71.dll"), 0755);
    EXPECT_EQ(ModeOf(Folder()), 0755);
    EXPECT_EQ(Listing(Folder()), (std::set<std::string>{"GenericOptions.ini", "K300Options.ini"}));
    EXPECT_EQ(FileBytes(Folder() / "K300Options.ini"), kDriverOptions);
    EXPECT_EQ(ModeOf(Folder() / "K300Options.ini"), 0664);
    EXPECT_EQ(FileBytes(Folder() / "GenericOptions.ini"), kGenericOptions);
    EXPECT_EQ(ModeOf(Folder() / "GenericOptions.ini"), 0600);
}

TEST_F(InstalledProgramTest, ReportsEveryFailedStepAndStillExitsWithZero) {
    WriteFile(Src() / "Atl71.dll", kLibrary, 0755);
    WriteFile(Src() / "K300Options.ini", kDriverOptions, 0664);
    WriteFile(Src() / "GenericOptions.ini", kGenericOptions, 0600);

    RunInNamespace(1, "ro,mode=0755", "ro,mode=0755");

    EXPECT_EQ(Out("rc", 1), "0\n");
    EXPECT_EQ(Out("stdout", 1), "");
    EXPECT_EQ(Out("stderr", 1),
              "Error copying file.: Read-only file system\n"
              "Could not creat folder c:\\Tessaro.: Read-only file system\n"
              "Error copying file K300Options.ini.: No such file or directory\n"
              "Error copying file GenericOptions.ini.: No such file or directory\n"
              "Error running Kevrin Setup.: No such file or directory\n");
    EXPECT_TRUE(Listing(Lib()).empty());
    EXPECT_TRUE(Listing(temp_.Path() / "opt").empty());
}

// /opt is a tmpfs of 64 KiB and the driver options file is larger: its copy runs out of space
// part-way. The partial file goes, which also leaves room for the generic options file.
TEST_F(InstalledProgramTest, ACopyThatRunsOutOfSpaceLeavesNoPartialFile) {
    WriteFile(Src() / "Atl71.dll", kLibrary, 0755);
    WriteFile(Src() / "K300Options.ini", Pattern(512 * 1024, 3), 0664);
    WriteFile(Src() / "GenericOptions.ini", kGenericOptions, 0600);
    WriteFile(Src() / "KevrinSetup.bat", "echo ran >> marker\n", 0644);

    RunInNamespace(1, "mode=0755", "mode=0755,size=64k");

    EXPECT_EQ(Out("rc", 1), "0\n");
    EXPECT_EQ(Out("stderr", 1), "Error copying file K300Options.ini.: No space left on device\n");
    EXPECT_EQ(Listing(Folder()), std::set<std::string>{"GenericOptions.ini"});
    EXPECT_EQ(FileBytes(Folder() / "GenericOptions.ini"), kGenericOptions);
    EXPECT_EQ(FileBytes(Lib() / "Atl71.dll"), kLibrary);
    EXPECT_EQ(FileBytes(Src() / "marker"), "ran\n");
}
