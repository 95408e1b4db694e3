/*
 * Tests cover three things: loading control plug-ins from a folder, reading the file that chooses
 * a control, and ResolveHostedControl, which combines the two. The ControlPlugins fixture gives
 * each test a fresh "controls" folder with mode 0755 inside a temporary folder. It copies built
 * fixture libraries into that folder and collects every report sent through
 * platform::SetReportSink as "caption: text", so tests can search for them. LoadControlPlugins
 * returns a PluginScan with the class ids that were registered and one problem per refused file.
 * The chown and user-switching steps need a privileged process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/CZelvar.h"
#include "control/ControlChoice.h"
#include "control/ControlPlugins.h"
#include "platform/SystemError.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// kGood is the one class the first test expects to register. kTwin is refused because more than
// one plug-in registers it. kOther is the class chosen and hosted in the resolve test.
constexpr const char* kGood = "{A1A1A1A1-0000-4000-8000-000000000001}";
constexpr const char* kOther = "{B2B2B2B2-0000-4000-8000-000000000002}";
constexpr const char* kTwin = "{D4D4D4D4-0000-4000-8000-000000000004}";

class ControlPlugins : public ::testing::Test {
protected:
    // create_directory honours the umask, so chmod gives the folder a known 0755. The loader
    // refuses folders that others may write into.
    void SetUp() override {
        folder = temp.Path() / "controls";
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
        // The sink captures this fixture, so TearDown must clear it before the fixture is
        // destroyed.
        platform::SetReportSink([this](std::string_view caption, std::string_view text) {
            reports.push_back(std::string(caption) + ": " + std::string(text));
        });
    }
    void TearDown() override { platform::SetReportSink({}); }

    // Copies FIXTURE_DIR/<fixture>.so into the folder, under `as` when given. copy_file throws if
    // the target already exists. Mode 0755 keeps the copy writable only by its owner.
    void Put(const char* fixture, const std::string& as = "") {
        const fs::path target = folder / (as.empty() ? std::string(fixture) + ".so" : as);
        fs::copy_file(fs::path(FIXTURE_DIR) / (std::string(fixture) + ".so"), target);
        ::chmod(target.c_str(), 0755);
    }
    // Substring match against any report, so callers may pass only part of a message.
    bool Reported(const std::string& text) const {
        return std::any_of(reports.begin(), reports.end(),
                           [&](const std::string& r) { return r.find(text) != std::string::npos; });
    }

    TempFolder temp;
    fs::path folder;
    std::vector<std::string> reports;
};

// Installs six fixture libraries, a text file named .so with mode 0644, and a .txt file. Only
// kGood may register. Exactly five problems must appear, each also sent as a report. The .txt file
// yields neither a class nor a problem, and good.so yields no problem.
TEST_F(ControlPlugins, EachPluginsClassesAreRegisteredAndFaultyOnesAreReportedNotLoaded) {
    Put("good");
    Put("nothing");
    Put("twin1");
    Put("twin2");
    Put("oldabi");
    Put("noentry");
    std::ofstream(folder / "notalibrary.so") << "text";
    ::chmod((folder / "notalibrary.so").c_str(), 0644);
    std::ofstream(folder / "readme.txt") << "not a plug-in";

    const zelvar::PluginScan scan = zelvar::LoadControlPlugins(folder);
    EXPECT_EQ(scan.classes, std::vector<std::string>{kGood});
    EXPECT_TRUE(CZelvar::IsClassRegistered(kGood));
    EXPECT_FALSE(CZelvar::IsClassRegistered(kTwin));
    const struct {
        const char* file;
        const char* reason;
    } expected[] = {{"nothing.so", "registers no control"},
                    {"oldabi.so", "is built for control interface 999, not 1"},
                    {"noentry.so", "has no entry point ZelvarControlPluginEntry"},
                    {"notalibrary.so", "cannot be loaded"},
                    {"controls", "is registered by more than one plug-in"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        EXPECT_TRUE(std::any_of(scan.problems.begin(), scan.problems.end(), [&](const auto& p) {
            return fs::path(p.file).filename() == e.file &&
                   p.reason.find(e.reason) != std::string::npos;
        }));
        EXPECT_TRUE(Reported(e.reason));
    }
    EXPECT_EQ(scan.problems.size(), 5u);
    // A created control is the plug-in's.
    CZelvar control;
    // No-op site and event sinks; Create needs both but this test only asks for the version.
    struct : zelvar::ControlSite {
        void Post(std::chrono::milliseconds, std::function<void()>) override {}
    } site;
    struct : zelvar::ZelvarEvents {
        void OnStateChanged(int, int) override {}
        void OnTransportDead() override {}
        void OnOptionsChangeable(int) override {}
        void OnOptionsApplying() override {}
        void OnReadyToFeed(int) override {}
        void OnFeedingStarted() override {}
        void OnShutDownComplete() override {}
        void OnFeedingStopped(int, int, int) override {}
        void OnNewItem() override {}
        void OnSetItemOutput(int) override {}
        void OnItemInPocket(int) override {}
        void OnItemsCleared() override {}
    } events;
    // Create looks kGood up among the registered classes. The version text "good" shows the
    // control came from the good fixture.
    ASSERT_TRUE(control.Create(kGood, site, events));
    EXPECT_EQ(control.GetVersion(), "good");
}

// A symbolic link, a group-writable file and a file owned by another user are each refused,
// reported as "file: reason", and nothing registers.
TEST_F(ControlPlugins, OnlyFilesAndFoldersNobodyElseMayChangeAreLoaded) {
    Put("good", "link-target.bin");
    fs::create_symlink(folder / "link-target.bin", folder / "linked.so");
    Put("other", "groupwritable.so");
    ::chmod((folder / "groupwritable.so").c_str(), 0775);
    Put("other", "foreign.so");
    // chown to another user needs privilege; the assertion makes sure that case really tests
    // foreign ownership.
    ASSERT_EQ(::chown((folder / "foreign.so").c_str(), 4242, 4242), 0);
    const zelvar::PluginScan scan = zelvar::LoadControlPlugins(folder);
    EXPECT_TRUE(scan.classes.empty());
    EXPECT_TRUE(Reported("linked.so: is a symbolic link"));
    EXPECT_TRUE(Reported("groupwritable.so: is not used: writable by others than its owner"));
    EXPECT_TRUE(Reported("foreign.so: is not used: owned by user 4242"));

    // A folder others may write into is not searched at all.
    ::chmod(folder.c_str(), 0777);
    reports.clear();
    Put("good", "good.so");
    // good.so would register in a safe folder; here the folder's 0777 mode alone stops the scan.
    EXPECT_TRUE(zelvar::LoadControlPlugins(folder).classes.empty());
    EXPECT_TRUE(Reported("the control folder is not used"));
    // Nor one that is missing.
    reports.clear();
    EXPECT_TRUE(zelvar::LoadControlPlugins(temp.Path() / "missing").classes.empty());
    // The reason ends with the system's error text for the missing folder.
    EXPECT_TRUE(Reported("cannot open the control folder: No such file or directory"));
}

// ok means the file was read without a problem; chosen means a Control line gave a value. classId
// falls back to kDefaultControlClassId when nothing is chosen. problem is a substring the problem
// text must contain.
struct ChoiceCase {
    const char* name;
    const char* content;  // nullptr: no file
    bool ok;
    bool chosen;
    const char* classId;
    const char* problem;
};

class ControlChoiceFile : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ControlChoiceFile, IsReadAsWritten) {
    const ChoiceCase& c = GetParam();
    TempFolder temp;
    const fs::path file = temp.Path() / "zelvarflex.conf";
    if (c.content != nullptr) {
        std::ofstream(file, std::ios::binary) << c.content;
    }
    const zelvar::ControlChoice choice = zelvar::ReadControlChoice(file);
    EXPECT_EQ(choice.ok, c.ok);
    EXPECT_EQ(choice.chosen, c.chosen);
    EXPECT_EQ(choice.classId, c.classId);
    // An expected problem of "" always passes, because find("") returns 0.
    EXPECT_NE(choice.problem.find(c.problem), std::string::npos) << choice.problem;
}

// Lines starting with # or ; and blank lines are ignored. The name matches regardless of case, and
// spaces and a trailing \r are trimmed. An empty value leaves the default. A second Control line
// keeps the first value but makes the file not ok.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlChoiceFile,
    ::testing::Values(
        ChoiceCase{"NoFile", nullptr, true, false, zelvar::kDefaultControlClassId, ""},
        ChoiceCase{"OnlyComments", "# Control = {X}\n; nothing\n\n", true, false,
                   zelvar::kDefaultControlClassId, ""},
        ChoiceCase{"Chosen",
                   "# the scanner\n  control =  {3D8A5C21-7E64-4F0B-9A1D-2C5E8B7F4A63} \r\n", true,
                   true, "{3D8A5C21-7E64-4F0B-9A1D-2C5E8B7F4A63}", ""},
        ChoiceCase{"Empty", "Control =\n", true, false, zelvar::kDefaultControlClassId, ""},
        ChoiceCase{"Twice", "Control = {A}\nControl = {B}\n", false, true, "{A}",
                   "more than once (line 2)"},
        ChoiceCase{"UnknownSetting", "Scanner = x\n", false, false, zelvar::kDefaultControlClassId,
                   "line 1 names an unknown setting \"Scanner\""},
        ChoiceCase{"NoEquals", "Control {A}\n", false, false, zelvar::kDefaultControlClassId,
                   "line 1 is not \"Name = value\""}),
    [](const auto& param) { return std::string(param.param.name); });

// A directory, a file of 70000 bytes and a file the reader may not open each make the choice not
// ok.
TEST(ControlChoice, AFileThatIsNoRegularFileOrTooLargeOrUnreadableIsAProblem) {
    TempFolder temp;
    fs::create_directory(temp.Path() / "dir.conf");
    EXPECT_FALSE(zelvar::ReadControlChoice(temp.Path() / "dir.conf").ok);
    // The content is all comment, so only its size can make it fail.
    std::ofstream(temp.Path() / "big.conf") << std::string(70000, '#');
    EXPECT_NE(zelvar::ReadControlChoice(temp.Path() / "big.conf").problem.find("larger than"),
              std::string::npos);
    // Unreadable by the user running the program: read by another user than the file's owner.
    const fs::path secret = temp.Path() / "secret.conf";
    std::ofstream(secret) << "Control = {A}\n";
    ::chmod(secret.c_str(), 0600);
    ::chmod(temp.Path().c_str(), 0755);
    // Only root can switch the child to another user.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to read as another user";
    }
    // The identity change happens in a child, so the test process keeps its own. The child's exit
    // code is 0 on the expected failure, 1 on any other result, and 3 if it cannot switch.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, because once the user id is dropped the process may no
        // longer change its groups.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(3);
        }
        // _exit skips atexit handlers and stream flushing, so the child does not run the test
        // framework's shutdown.
        const auto choice = zelvar::ReadControlChoice(secret);
        ::_exit(!choice.ok && choice.problem.find("Permission denied") != std::string::npos ? 0
                                                                                            : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// An installed choice is hosted. A choice that is not installed gives "" and a report. With no
// file the default control is wanted, but it is not in this folder, so again "" and a report.
TEST_F(ControlPlugins, TheChosenControlIsHostedAndOneNotInstalledIsNone) {
    Put("good");
    Put("other");
    const fs::path config = temp.Path() / "zelvarflex.conf";
    std::ofstream(config) << "Control = " << kOther << "\n";
    EXPECT_EQ(zelvar::ResolveHostedControl(folder, config), kOther);
    // ofstream truncates, so this replaces the earlier choice.
    std::ofstream(config) << "Control = {FFFFFFFF-0000-4000-8000-00000000000F}\n";
    EXPECT_EQ(zelvar::ResolveHostedControl(folder, config), "");
    EXPECT_TRUE(
        Reported("the chosen control {FFFFFFFF-0000-4000-8000-00000000000F} is not installed"));
    // Without a choice, the simulated scanner, which this folder does not have.
    fs::remove(config);
    EXPECT_EQ(zelvar::ResolveHostedControl(folder, config), "");
    EXPECT_TRUE(Reported("the default control " + std::string(zelvar::kDefaultControlClassId)));
}

#ifdef WITH_REAL_PLUGINS
// Scans the real build tree's controls, which must load without a single problem and include both
// known class ids.
TEST_F(ControlPlugins, TheBuildTreesControlsAreTheSimulatedScannerAndTheSaneControl) {
    const zelvar::PluginScan scan = zelvar::LoadControlPlugins(BUILD_CONTROL_DIR);
    for (const auto& p : scan.problems) {
        ADD_FAILURE() << p.file << ": " << p.reason;
    }
    EXPECT_NE(std::find(scan.classes.begin(), scan.classes.end(), zelvar::kDefaultControlClassId),
              scan.classes.end());
    EXPECT_NE(std::find(scan.classes.begin(), scan.classes.end(),
                        "{3D8A5C21-7E64-4F0B-9A1D-2C5E8B7F4A63}"),
              scan.classes.end());
    EXPECT_EQ(zelvar::InstalledControlFolder(), fs::path(BUILD_CONTROL_DIR));

    // No choice: the simulated scanner. A choice that cannot be read is not replaced by it.
    const fs::path config = temp.Path() / "zelvarflex.conf";
    EXPECT_EQ(zelvar::ResolveHostedControl(BUILD_CONTROL_DIR, config), zelvar::kDefaultControlClassId);
    std::ofstream(config) << "Contrl = {3D8A5C21-7E64-4F0B-9A1D-2C5E8B7F4A63}\n";
    // A misspelt setting makes the file unreadable as a choice. The result is "", not the default.
    EXPECT_EQ(zelvar::ResolveHostedControl(BUILD_CONTROL_DIR, config), "");
    EXPECT_TRUE(Reported("names an unknown setting \"Contrl\""));
    std::ofstream(config) << "Control = {3D8A5C21-7E64-4F0B-9A1D-2C5E8B7F4A63}\n";
    EXPECT_EQ(zelvar::ResolveHostedControl(BUILD_CONTROL_DIR, config),
              "{3D8A5C21-7E64-4F0B-9A1D-2C5E8B7F4A63}");
}
#endif

}  // namespace
