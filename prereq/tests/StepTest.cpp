/*
 * Tests RunPrerequisiteStep against a private temporary tree and checks both what it reports and
 * what it leaves on disk. The fixture saves the working directory, umask and PATH. It builds the
 * folders, puts decoys first on PATH, changes into the source folder and routes every report into
 * `reports_` as (caption, text) pairs. TearDown undoes all of this. The parameterised cases first
 * shape the installation folder, the sources, any old targets and the batch file. They then run
 * the step once and compare the report sequence, each target's bytes and mode, and the marker the
 * batch file writes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "FileHelpers.h"
#include "platform/SystemError.h"
#include "prereq/PrerequisiteStep.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;
using namespace prereq;
using namespace prereq_test;

namespace {

using Reports = std::vector<std::pair<std::string, std::string>>;

// Source files as the installation medium brings them; the modes differ so each must be kept.
struct SourceFile {
    // File name relative to both the current directory and its target folder.
    const char* name;
    // Written with the source and expected on the target whenever the step copied it, so a copy
    // that lost the mode fails.
    mode_t mode;
};
// Goes to the system directory; the two options files go to the installation folder.
constexpr SourceFile kLibrary{"Atl71.dll", 0755};
constexpr SourceFile kDriverOptions{"K300Options.ini", 0664};
constexpr SourceFile kGenericOptions{"GenericOptions.ini", 0600};

// Expected captions, compared character for character with what the sink records and always paired
// with Text(errno).
constexpr const char* kLibraryCaption = "Error copying file.";
constexpr const char* kFolderCaption = "Could not creat folder c:\\Tessaro.";
constexpr const char* kDriverCaption = "Error copying file K300Options.ini.";
constexpr const char* kGenericCaption = "Error copying file GenericOptions.ini.";
constexpr const char* kBatchCaption = "Error running Kevrin Setup.";

// The step run against folders of a private temporary tree: `source` is the current directory,
// `system` the system directory, `opt/Tessaro/` the installation folder. Decoys of the batch file
// and of the shell wait on PATH and must never run.
class PrerequisiteStepTest : public ::testing::Test {
protected:
    // Each step below is undone by TearDown, so one case cannot leak its directory, PATH or umask
    // into the next.
    void SetUp() override {
        savedCwd_ = fs::current_path();
        // Fixes the umask so the modes the step's folders and files get do not depend on the
        // caller's umask.
        savedUmask_ = ::umask(022);
        // An unset PATH is stored as empty so TearDown still has something to restore.
        savedPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        fs::create_directories(Source());
        fs::create_directories(System());
        fs::create_directories(Opt());
        fs::create_directories(Decoy());
        // If the step found the batch file or a shell through PATH, these would append a decoy
        // line to the marker and the marker check would fail.
        WriteFile(Decoy() / "KevrinSetup.bat", "echo decoy >> marker\n", 0755);
        WriteFile(Decoy() / "sh", "#!/bin/sh\necho decoy shell >> marker\n", 0755);
        ::setenv("PATH", (Decoy().string() + ":" + savedPath_).c_str(), 1);
        // The step finds its sources in the current directory, and the batch file's relative
        // `marker` lands here.
        fs::current_path(Source());
        // Reports are appended in arrival order, and cases compare the whole sequence, so order
        // matters.
        platform::SetReportSink([this](std::string_view caption, std::string_view text) {
            reports_.emplace_back(caption, text);
        });
    }

    void TearDown() override {
        // Cleared before the fixture is destroyed, because the sink captures `this`.
        platform::SetReportSink({});
        fs::current_path(savedCwd_);
        ::setenv("PATH", savedPath_.c_str(), 1);
        ::umask(savedUmask_);
    }

    fs::path Source() const { return temp_.Path() / "source"; }
    fs::path System() const { return temp_.Path() / "system"; }
    fs::path Opt() const { return temp_.Path() / "opt"; }
    fs::path Folder() const { return Opt() / "Tessaro"; }
    fs::path Decoy() const { return temp_.Path() / "decoy"; }
    fs::path Marker() const { return Source() / "marker"; }
    // The installation folder is passed with a trailing '/'.
    StepFolders Folders() const { return {System().string(), Folder().string() + "/"}; }

    void Run() { RunPrerequisiteStep(Folders()); }

    void WriteSource(const SourceFile& file, const std::string& content) {
        WriteFile(Source() / file.name, content, file.mode);
    }
    // Three sources with different contents, written with their own modes.
    void WriteAllSources() {
        WriteSource(kLibrary, "library bytes");
        WriteSource(kDriverOptions, "[Driver]\nModel=K300\n");
        WriteSource(kGenericOptions, "[Generic]\nLog=true\n");
    }
    void WriteBatch(const std::string& script) {
        // Written 0644, not executable, yet the Good cases still expect it to have run.
        WriteFile(Source() / "KevrinSetup.bat", script, 0644);
    }

    TempFolder temp_;
    Reports reports_;

private:
    fs::path savedCwd_;
    // Default matches the umask SetUp installs.
    mode_t savedUmask_ = 022;
    std::string savedPath_;
};

// Builds expected texts through the same platform function, so the expectations follow the
// platform's wording for each errno.
std::string Text(int error) {
    return platform::SystemErrorText(error);
}

// What a target holds after the step.
enum class Holds { Nothing, Source, Old };

struct StepCase {
    const char* name;
    // True means the source file exists in the current directory before the run.
    bool library, driverOptions, genericOptions;           // present in the current directory
    // True means a file already sits at the target, written with "old" bytes and mode 0640.
    bool oldLibrary, oldDriverOptions, oldGenericOptions;  // already at their targets
    // Creatable leaves the installation folder absent. ParentMissing removes `opt`, so creating
    // the folder fails with ENOENT. FileInTheWay puts a regular file at the folder's path.
    // NoSystemDirectory removes both `system` and `opt`.
    enum { Creatable, Exists, ParentMissing, FileInTheWay, NoSystemDirectory } folder;
    // IsAFolder puts a directory where the batch file should be.
    enum { Good, Missing, IsAFolder } batch;
    // Every report expected, in order; empty means the step reported nothing.
    Reports reports;
    // What each of the three targets must hold afterwards.
    Holds libraryTarget, driverTarget, genericTarget;
};

// Names the case in test names and messages instead of dumping its bytes.
void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the fixture with a StepCase parameter.
class StepCases : public PrerequisiteStepTest, public ::testing::WithParamInterface<StepCase> {};

}  // namespace

TEST_P(StepCases, ReportsAndPlacesAsExpected) {
    // The three arrays below share one index: 0 library, 1 driver options, 2 generic options.
    const StepCase& c = GetParam();
    const SourceFile* files[] = {&kLibrary, &kDriverOptions, &kGenericOptions};
    const bool present[] = {c.library, c.driverOptions, c.genericOptions};
    const bool old[] = {c.oldLibrary, c.oldDriverOptions, c.oldGenericOptions};

    switch (c.folder) {
        case StepCase::Creatable:
            break;
        case StepCase::Exists:
            fs::create_directory(Folder());
            break;
        // `opt` is still empty here, so fs::remove succeeds.
        case StepCase::ParentMissing:
            fs::remove(Opt());
            break;
        case StepCase::FileInTheWay:
            WriteFile(Folder(), "not a folder");
            break;
        case StepCase::NoSystemDirectory:
            fs::remove(System());
            // Without `system` the library copy fails too; without `opt` the folder cannot be
            // made.
            fs::remove(Opt());
            break;
    }
    // Same index order as `files`, `present` and `old`.
    const fs::path targets[] = {System() / kLibrary.name, Folder() / kDriverOptions.name,
                                Folder() / kGenericOptions.name};
    for (int i = 0; i < 3; ++i) {
        if (present[i]) {
            // Contents "new <name>" tell a fresh copy apart from an old file.
            WriteSource(*files[i], std::string("new ") + files[i]->name);
        }
        if (old[i]) {
            // Creates the parent an old target needs. No case sets an old options file without an
            // existing or creatable folder.
            fs::create_directories(targets[i].parent_path());
            // Mode 0640 differs from every source mode, so a Holds::Old check also proves the step
            // left the mode alone.
            WriteFile(targets[i], std::string("old ") + files[i]->name, 0640);
        }
    }
    switch (c.batch) {
        case StepCase::Good:
            WriteBatch("echo ran >> marker\n");
            break;
        case StepCase::Missing:
            break;
        case StepCase::IsAFolder:
            // Opening a directory as the batch file gives EISDIR in the expected report.
            fs::create_directory(Source() / "KevrinSetup.bat");
            break;
    }

    Run();

    // Compares the whole sequence, including order and the exact text.
    EXPECT_EQ(reports_, c.reports);
    const Holds holds[] = {c.libraryTarget, c.driverTarget, c.genericTarget};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i]->name);
        switch (holds[i]) {
            case Holds::Nothing:
                // symlink_status, so even a dangling link at the target counts as something left
                // behind.
                EXPECT_FALSE(fs::exists(fs::symlink_status(targets[i])));
                break;
            case Holds::Source:
                EXPECT_EQ(FileBytes(targets[i]), std::string("new ") + files[i]->name);
                EXPECT_EQ(ModeOf(targets[i]), static_cast<int>(files[i]->mode));
                break;
            case Holds::Old:
                EXPECT_EQ(FileBytes(targets[i]), std::string("old ") + files[i]->name);
                EXPECT_EQ(ModeOf(targets[i]), 0640);
                break;
        }
    }
    // The folder mode is only checked when the step itself created the folder.
    if (c.folder == StepCase::Creatable) {
        EXPECT_EQ(ModeOf(Folder()), 0755);
    }
    // A Good batch file appends exactly one "ran" line; a decoy would have added another line.
    EXPECT_EQ(FileBytes(Marker()), c.batch == StepCase::Good ? "ran\n" : "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Edges, StepCases,
    ::testing::Values(
        StepCase{"FreshWorkstation", true, true, true, false, false, false,
                 StepCase::Creatable, StepCase::Good, {},
                 Holds::Source, Holds::Source, Holds::Source},
        StepCase{"PreparedWorkstationKeepsEverything", true, true, true, true, true, true,
                 StepCase::Exists, StepCase::Good, {},
                 Holds::Old, Holds::Old, Holds::Old},
        StepCase{"LibraryOnlyInTheSystemDirectory", false, true, true, true, false, false,
                 StepCase::Creatable, StepCase::Good, {},
                 Holds::Old, Holds::Source, Holds::Source},
        StepCase{"LibraryNowhere", false, true, true, false, false, false,
                 StepCase::Creatable, StepCase::Good, {{kLibraryCaption, Text(ENOENT)}},
                 Holds::Nothing, Holds::Source, Holds::Source},
        StepCase{"DriverOptionsMissing", true, false, true, false, false, false,
                 StepCase::Creatable, StepCase::Good, {{kDriverCaption, Text(ENOENT)}},
                 Holds::Source, Holds::Nothing, Holds::Source},
        StepCase{"GenericOptionsMissing", true, true, false, false, false, false,
                 StepCase::Creatable, StepCase::Good, {{kGenericCaption, Text(ENOENT)}},
                 Holds::Source, Holds::Source, Holds::Nothing},
        StepCase{"OneOptionsFileAlreadyThere", true, true, true, false, true, false,
                 StepCase::Exists, StepCase::Good, {},
                 Holds::Source, Holds::Old, Holds::Source},
        StepCase{"FolderCannotBeCreated", true, true, true, false, false, false,
                 StepCase::ParentMissing, StepCase::Good,
                 {{kFolderCaption, Text(ENOENT)}, {kDriverCaption, Text(ENOENT)},
                  {kGenericCaption, Text(ENOENT)}},
                 Holds::Source, Holds::Nothing, Holds::Nothing},
        // "File exists" names no failure, so only the copies into a non-folder are reported.
        StepCase{"FileInTheFoldersPlace", true, true, true, false, false, false,
                 StepCase::FileInTheWay, StepCase::Good,
                 {{kDriverCaption, Text(ENOTDIR)}, {kGenericCaption, Text(ENOTDIR)}},
                 Holds::Source, Holds::Nothing, Holds::Nothing},
        StepCase{"BatchFileMissing", true, true, true, false, false, false,
                 StepCase::Creatable, StepCase::Missing, {{kBatchCaption, Text(ENOENT)}},
                 Holds::Source, Holds::Source, Holds::Source},
        StepCase{"BatchFileIsAFolder", true, true, true, false, false, false,
                 StepCase::Creatable, StepCase::IsAFolder, {{kBatchCaption, Text(EISDIR)}},
                 Holds::Source, Holds::Source, Holds::Source},
        StepCase{"EveryStepFails", false, false, false, false, false, false,
                 StepCase::NoSystemDirectory, StepCase::Missing,
                 {{kLibraryCaption, Text(ENOENT)}, {kFolderCaption, Text(ENOENT)},
                  {kDriverCaption, Text(ENOENT)}, {kGenericCaption, Text(ENOENT)},
                  {kBatchCaption, Text(ENOENT)}},
                 Holds::Nothing, Holds::Nothing, Holds::Nothing}),
    [](const ::testing::TestParamInfo<StepCase>& param) { return param.param.name; });
// clang-format on

TEST_F(PrerequisiteStepTest, ASecondRunReportsNothingAndOnlyRunsTheBatchFileAgain) {
    // First run on a fresh tree must report nothing before the second run is worth checking.
    WriteAllSources();
    WriteBatch("echo ran >> marker\n");
    Run();
    ASSERT_EQ(reports_, Reports{});
    // Bytes the first run placed; the second run must leave them unchanged.
    const std::string library = FileBytes(System() / kLibrary.name);
    const std::string driver = FileBytes(Folder() / kDriverOptions.name);
    const std::string generic = FileBytes(Folder() / kGenericOptions.name);

    // Newer sources must not reach a prepared workstation.
    WriteSource(kLibrary, "newer library");
    WriteSource(kDriverOptions, "newer driver options");
    WriteSource(kGenericOptions, "newer generic options");
    // Sources now differ from the placed files, so any repeated copy would show up below.
    Run();

    EXPECT_EQ(reports_, Reports{});
    EXPECT_EQ(FileBytes(System() / kLibrary.name), library);
    EXPECT_EQ(FileBytes(Folder() / kDriverOptions.name), driver);
    EXPECT_EQ(FileBytes(Folder() / kGenericOptions.name), generic);
    // Two lines, one for each run: only the batch file runs again.
    EXPECT_EQ(FileBytes(Marker()), "ran\nran\n");
}

// The batch file runs last, in the current directory with the caller's environment, and has
// ended when the step returns; what it exits with does not matter.
TEST_F(PrerequisiteStepTest, TheBatchFileRunsLastAndIsWaitedFor) {
    // Sources are written first so the batch file can list the finished copies.
    WriteAllSources();
    ::setenv("PREPSTALL_TEST_VALUE", "handed down", 1);
    // The batch file sleeps first, so if the step did not wait, the marker would still be
    // incomplete when Run returns. The relative `ls` paths only resolve from the source folder,
    // and `exit 7` must not produce a report.
    WriteBatch(
        "sleep 0.2\n"
        "ls ../system ../opt/Tessaro > marker\n"
        "pwd >> marker\n"
        "echo \"$PREPSTALL_TEST_VALUE\" >> marker\n"
        "exit 7\n");
    // The variable is set only around this run and removed afterwards so later tests do not
    // inherit it.
    Run();
    ::unsetenv("PREPSTALL_TEST_VALUE");

    EXPECT_EQ(reports_, Reports{});
    // The listings show both copies were done before the batch file ran; pwd is compared with the
    // canonical source path.
    EXPECT_EQ(FileBytes(Marker()),
              "../opt/Tessaro:\nGenericOptions.ini\nK300Options.ini\n\n../system:\nAtl71.dll\n" +
                  fs::canonical(Source()).string() + "\nhanded down\n");
}
