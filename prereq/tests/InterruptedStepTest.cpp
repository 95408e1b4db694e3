// The step killed at random moments while it copies large files, as a power failure or a kill
// would cut it off: afterwards each target is absent or whole, and the next run completes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FileHelpers.h"
#include "platform/SystemError.h"
#include "prereq/LinuxMapping.h"
#include "prereq/PrerequisiteStep.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;
using namespace prereq;
using namespace prereq_test;
using Clock = std::chrono::steady_clock;

namespace {

// What the folders' file system offers, as the step sees it.
enum class FileSystem {
    Modern,                      // unnamed files (O_TMPFILE) and renames that refuse to replace
    NoUnnamedFiles,              // as many network and foreign file systems
    NoUnnamedFilesNorNoReplace,  // and renames that cannot refuse to replace (NFS)
};

// Makes the calling process see `fileSystem`: a seccomp filter fails opens with O_TMPFILE with
// EOPNOTSUPP and, for the last kind, renameat2 with EINVAL, as such file systems answer.
bool SeeFileSystem(FileSystem fileSystem) {
    if (fileSystem == FileSystem::Modern) {
        return true;
    }
    const __u32 renameCall =
        fileSystem == FileSystem::NoUnnamedFilesNorNoReplace ? __NR_renameat2 : 0xFFFFFFFFu;
    sock_filter filter[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, renameCall, 6, 0),
        /* 2 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
        // The flags' low word (little-endian).
        /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        /* 4 */ BPF_STMT(BPF_ALU | BPF_AND | BPF_K, __O_TMPFILE),
        /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __O_TMPFILE, 0, 1),
        /* 6 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        /* 7 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 8 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Exit codes of the child beside its number of reports.
constexpr int kNoFilter = 100;
constexpr int kFilterIneffective = 101;

struct SourceFile {
    const char* name;
    std::size_t size;
};
constexpr SourceFile kLibrary{"Atl71.dll", 6u << 20};
constexpr SourceFile kDriverOptions{"K300Options.ini", 2u << 20};
constexpr SourceFile kGenericOptions{"GenericOptions.ini", 2u << 20};

class InterruptedStep : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Source());
        fs::create_directories(System());
        fs::create_directories(Opt());
        unsigned seed = 1;
        for (const SourceFile& file : {kLibrary, kDriverOptions, kGenericOptions}) {
            sources_[file.name] = Pattern(file.size, seed++);
            WriteFile(Source() / file.name, sources_[file.name], 0644);
        }
        WriteFile(Source() / "KevrinSetup.bat", "", 0644);
    }

    fs::path Source() const { return temp_.Path() / "source"; }
    fs::path System() const { return temp_.Path() / "system"; }
    fs::path Opt() const { return temp_.Path() / "opt"; }
    fs::path Folder() const { return Opt() / "Tessaro"; }
    StepFolders Folders() const { return {System().string(), Folder().string() + "/"}; }

    struct Target {
        SourceFile file;
        fs::path path;
    };
    std::vector<Target> Targets() const {
        return {{kLibrary, System() / kLibrary.name},
                {kDriverOptions, Folder() / kDriverOptions.name},
                {kGenericOptions, Folder() / kGenericOptions.name}};
    }

    // Runs the step in a child process that sees `fileSystem`, killed after `killAfter` when
    // one is given. Returns the child's status as waitpid gives it; a child that ends by itself
    // exits with the number of reports it made.
    int RunStep(FileSystem fileSystem, std::optional<std::chrono::microseconds> killAfter) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (!SeeFileSystem(fileSystem)) {
                ::_exit(kNoFilter);
            }
            if (fileSystem != FileSystem::Modern) {
                const int fd = ::open(Source().c_str(), O_TMPFILE | O_WRONLY, 0600);
                if (fd >= 0 || errno != EOPNOTSUPP) {
                    ::_exit(kFilterIneffective);
                }
            }
            int reports = 0;
            platform::SetReportSink([&](std::string_view, std::string_view) { ++reports; });
            if (::chdir(Source().c_str()) != 0) {
                ::_exit(kNoFilter);
            }
            RunPrerequisiteStep(Folders());
            ::_exit(std::min(reports, 99));
        }
        if (killAfter) {
            std::this_thread::sleep_for(*killAfter);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }

    // Names in `folder` (none when it is not there).
    static std::set<std::string> Listing(const fs::path& folder) {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Each target absent or whole; besides them, `folder` and the system directory hold
    // nothing, but for a copy's leftover where `leftoversAllowed`. Returns how many are absent.
    int CheckTargets(bool leftoversAllowed) const {
        int absent = 0;
        std::set<std::string> allowed[2];
        for (const Target& target : Targets()) {
            const bool inSystem = target.path.parent_path() == System();
            allowed[inSystem ? 0 : 1].insert(target.file.name);
            if (leftoversAllowed) {
                allowed[inSystem ? 0 : 1].insert(
                    fs::path(CopyLeftoverName(target.path.string())).filename().string());
            }
            if (!fs::exists(fs::symlink_status(target.path))) {
                ++absent;
                continue;
            }
            const std::string bytes = ReadWhole(target.path);
            EXPECT_EQ(bytes.size(), target.file.size) << target.path << " is only part copied";
            EXPECT_TRUE(bytes == sources_.at(target.file.name))
                << target.path << " is not the source's copy";
            EXPECT_EQ(ModeOf(target.path), 0644) << target.path;
        }
        for (const std::string& name : Listing(System())) {
            EXPECT_EQ(allowed[0].count(name), 1u) << "stray file " << name;
        }
        for (const std::string& name : Listing(Folder())) {
            EXPECT_EQ(allowed[1].count(name), 1u) << "stray file " << name;
        }
        return absent;
    }

    // A file's bytes in one read (byte by byte would be slow under the sanitizers).
    static std::string ReadWhole(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        return bytes;
    }

    void RemoveTargets() const {
        for (const Target& target : Targets()) {
            fs::remove(target.path);
        }
    }

private:
    TempFolder temp_;
    std::map<std::string, std::string> sources_;
};

TEST_F(InterruptedStep, KilledCopiesLeaveNoPartialFileAndTheNextRunCompletesThem) {
    struct Case {
        const char* name;
        FileSystem fileSystem;
    };
    for (const Case& c :
         {Case{"unnamed files", FileSystem::Modern},
          Case{"no unnamed files", FileSystem::NoUnnamedFiles},
          Case{"no unnamed files, renames replace", FileSystem::NoUnnamedFilesNorNoReplace}}) {
        SCOPED_TRACE(c.name);
        // One whole run first: it leaves every target whole and nothing else, and tells how
        // long a run takes, over which the kills below are spread.
        const auto start = Clock::now();
        int status = RunStep(c.fileSystem, std::nullopt);
        const auto wholeRun =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "reports, or " << kNoFilter << "/"
                                          << kFilterIneffective << ": no file system filter";
        ASSERT_EQ(CheckTargets(false), 0);
        RemoveTargets();

        std::mt19937 random(16);
        std::uniform_int_distribution<long long> moment(0, wholeRun.count() * 11 / 10);
        int cutShort = 0;
        for (int round = 0; round < 10; ++round) {
            const std::chrono::microseconds killAfter(moment(random));
            SCOPED_TRACE("killed after " + std::to_string(killAfter.count()) + " us of " +
                         std::to_string(wholeRun.count()));
            RunStep(c.fileSystem, killAfter);
            // A named file the kill left behind is removed by the next run's copy.
            cutShort += CheckTargets(c.fileSystem != FileSystem::Modern) > 0 ? 1 : 0;

            status = RunStep(c.fileSystem, std::nullopt);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the next run reports nothing";
            EXPECT_EQ(CheckTargets(false), 0) << "the next run completes every copy";
            RemoveTargets();
        }
        EXPECT_GT(cutShort, 0) << "no kill came before the step was done";
    }
}

}  // namespace
