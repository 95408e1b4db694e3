// The copy and the folder under faults that the kernel is made to produce: a seccomp filter in a
// child process fails chosen system calls (a flush that fails, a kernel that takes O_TMPFILE for
// a folder), or stops them until this process has planted a file or a link where another user of
// a shared folder could (a seccomp listener: the call goes on once the plant is in place).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileHelpers.h"
#include "prereq/LinuxMapping.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;
using namespace prereq;
using namespace prereq_test;

namespace {

using Program = std::vector<sock_filter>;

constexpr sock_filter Load(std::uint32_t offset) {
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
}
constexpr sock_filter Return(std::uint32_t action) {
    return BPF_STMT(BPF_RET | BPF_K, action);
}
// Goes on with the next instruction when the accumulator equals `value`, else skips it.
constexpr sock_filter IfEqual(std::uint32_t value) {
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1);
}
constexpr std::uint32_t Call(long number) {
    return static_cast<std::uint32_t>(number);
}
constexpr std::uint32_t Fail(int error) {
    return SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error);
}

// What a filter does to the calls it looks at.
struct Faults {
    int flushError = 0;         // fsync and fdatasync fail with this
    int unnamedFileError = 0;   // opens with O_TMPFILE fail with this
    int noReplaceError = 0;     // renameat2 fails with this (renames that cannot refuse)
    bool stopPlacing = false;   // the calls that give a file its name wait for the listener
    bool stopCreating = false;  // opens that create a named file wait for the listener
};

// The filter for `faults`: per system call, one test of its number and one action.
Program FilterFor(const Faults& f) {
    const std::uint32_t notify = SECCOMP_RET_USER_NOTIF;
    const std::uint32_t allow = SECCOMP_RET_ALLOW;
    struct Rule {
        std::uint32_t call;
        std::uint32_t action;
    };
    std::vector<Rule> rules;
    if (f.flushError != 0) {
        rules.push_back({Call(__NR_fsync), Fail(f.flushError)});
        rules.push_back({Call(__NR_fdatasync), Fail(f.flushError)});
    }
    if (f.noReplaceError != 0) {
        rules.push_back({Call(__NR_renameat2), Fail(f.noReplaceError)});
    }
    if (f.stopPlacing) {
        for (const long call :
             {__NR_linkat, __NR_link, __NR_renameat2, __NR_renameat, __NR_rename}) {
            rules.push_back({Call(call), notify});
        }
    }
    Program program{Load(offsetof(seccomp_data, nr))};
    for (const Rule& rule : rules) {
        program.push_back(IfEqual(rule.call));
        program.push_back(Return(rule.action));
    }
    // openat: by its flags (the low word, little-endian).
    program.push_back(IfEqual(Call(__NR_openat)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0));
    program.push_back(Return(allow));
    program.push_back(Load(offsetof(seccomp_data, args[2])));
    if (f.unnamedFileError != 0) {
        program.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, __O_TMPFILE));
        program.push_back(IfEqual(__O_TMPFILE));
        program.push_back(Return(Fail(f.unnamedFileError)));
        program.push_back(Load(offsetof(seccomp_data, args[2])));
    }
    if (f.stopCreating) {
        // O_CREAT without O_TMPFILE's folder bit: a named file being made.
        program.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_CREAT | O_DIRECTORY));
        program.push_back(IfEqual(O_CREAT));
        program.push_back(Return(notify));
    }
    program.push_back(Return(allow));
    return program;
}

// Sends a descriptor over a socket.
bool SendDescriptor(int socket, int fd) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(socket, &message, 0) == 1;
}

int ReceiveDescriptor(int socket) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(socket, &message, 0) != 1) {
        return -1;
    }
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

constexpr int kNoFilter = 200;

// Runs `body` in a child process under the filter for `faults` and returns what it returned
// (its exit code), or -1. Each call the filter stops first runs `plant` here, then goes on.
int RunUnderFaults(const Faults& faults, const std::function<int()>& body,
                   const std::function<void()>& plant = {}) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(sockets[0]);
        Program program = FilterFor(faults);
        sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            ::_exit(kNoFilter);
        }
        const long listener = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                        SECCOMP_FILTER_FLAG_NEW_LISTENER, &fprog);
        if (listener < 0 || !SendDescriptor(sockets[1], static_cast<int>(listener))) {
            ::_exit(kNoFilter);
        }
        ::close(static_cast<int>(listener));
        ::_exit(body());
    }
    ::close(sockets[1]);
    const int listener = child > 0 ? ReceiveDescriptor(sockets[0]) : -1;
    ::close(sockets[0]);
    if (listener >= 0) {
        // Until the child is gone (the listener then reports a hang-up).
        for (;;) {
            pollfd wait{listener, POLLIN, 0};
            if (::poll(&wait, 1, 20000) <= 0 || (wait.revents & POLLIN) == 0) {
                break;
            }
            seccomp_notif request{};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
                continue;  // the call was given up meanwhile
            }
            if (plant) {
                plant();
            }
            seccomp_notif_resp response{};
            response.id = request.id;
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
        }
        ::close(listener);
    }
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The kinds of folder a copy meets.
struct FolderKind {
    const char* name;
    Faults faults;
};
const FolderKind kFolderKinds[] = {
    {"unnamed files", {}},
    {"no unnamed files", {.unnamedFileError = EOPNOTSUPP}},
    {"no unnamed files, renames replace",
     {.unnamedFileError = EOPNOTSUPP, .noReplaceError = EINVAL}},
};

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CopyUnderFaults : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Target().parent_path());
        WriteFile(Source(), Pattern(200 * 1024, 5), 0644);
    }
    fs::path Source() const { return temp_.Path() / "source"; }
    fs::path Target() const { return temp_.Path() / "folder" / "K300Options.ini"; }
    fs::path Victim() const { return temp_.Path() / "victim"; }

    TempFolder temp_;
};

}  // namespace

// A copy whose flush fails is not linked in under its name: what the disk may not hold must not
// look complete to the next run's probe.
TEST_F(CopyUnderFaults, AFailedFlushLeavesNoTarget) {
    for (const FolderKind& kind : kFolderKinds) {
        SCOPED_TRACE(kind.name);
        Faults faults = kind.faults;
        faults.flushError = EIO;
        const int result =
            RunUnderFaults(faults, [&] { return CopyWithoutOverwrite(Source(), Target()); });
        ASSERT_NE(result, kNoFilter) << "no seccomp filter here";
        EXPECT_EQ(result, EIO);
        EXPECT_TRUE(Names(Target().parent_path()).empty()) << "a target or a leftover";
    }
}

// Older kernels take O_TMPFILE for a plain open of the folder and answer EISDIR: the copy then
// goes through a named file like on a file system without unnamed files.
TEST_F(CopyUnderFaults, AKernelWithoutUnnamedFilesGetsTheNamedFile) {
    for (const int error : {EISDIR, EOPNOTSUPP}) {
        SCOPED_TRACE(std::strerror(error));
        fs::remove(Target());
        const int result = RunUnderFaults({.unnamedFileError = error},
                                          [&] { return CopyWithoutOverwrite(Source(), Target()); });
        ASSERT_NE(result, kNoFilter) << "no seccomp filter here";
        EXPECT_EQ(result, 0);
        EXPECT_EQ(FileBytes(Target()), FileBytes(Source()));
        EXPECT_EQ(Names(Target().parent_path()), std::vector<std::string>{"K300Options.ini"});
    }
}

// Another user of a shared folder puts a file or a link under the target's name while the copy
// runs (after the copy looked, before it gives its file the name). The copy never replaces it
// and never writes through it.
TEST_F(CopyUnderFaults, ATargetThatAppearsDuringTheCopyIsNeverReplaced) {
    struct Plant {
        const char* name;
        void (*make)(const fs::path& target, const fs::path& victim);
    };
    const Plant plants[] = {
        {"a file", [](const fs::path& t, const fs::path&) { WriteFile(t, "planted", 0644); }},
        {"a link to another file",
         [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
        {"a hard link of another file",
         [](const fs::path& t, const fs::path& v) { fs::create_hard_link(v, t); }},
    };
    for (const FolderKind& kind : kFolderKinds) {
        for (const Plant& plant : plants) {
            SCOPED_TRACE(std::string(kind.name) + ", " + plant.name);
            fs::remove(Target());
            WriteFile(Victim(), "victim", 0640);
            Faults faults = kind.faults;
            faults.stopPlacing = true;
            bool planted = false;
            const int result = RunUnderFaults(
                faults, [&] { return CopyWithoutOverwrite(Source(), Target()); },
                [&] {
                    if (!planted) {
                        plant.make(Target(), Victim());
                        planted = true;
                    }
                });
            ASSERT_NE(result, kNoFilter) << "no seccomp filter here";
            EXPECT_TRUE(planted) << "the copy gave its file a name without a stop";
            EXPECT_EQ(result, EEXIST);
            EXPECT_EQ(FileBytes(Victim()), "victim");
            EXPECT_EQ(ModeOf(Victim()), 0640);
            if (fs::is_regular_file(fs::symlink_status(Target())) &&
                !fs::equivalent(Target(), Victim())) {
                EXPECT_EQ(FileBytes(Target()), "planted");
            }
            EXPECT_EQ(Names(Target().parent_path()), std::vector<std::string>{"K300Options.ini"})
                << "the copy's own file is left";
        }
    }
}

// Where the folder holds no unnamed files, the copy fills a file of a fixed name beside the
// target. A file or link planted under that name at the moment the copy makes it is refused,
// never opened and written through.
TEST_F(CopyUnderFaults, APlantedFileUnderTheNamedFilesNameIsRefused) {
    const fs::path part = CopyLeftoverName(Target().string());
    struct Plant {
        const char* name;
        void (*make)(const fs::path& part, const fs::path& victim);
    };
    const Plant plants[] = {
        {"a link to another file",
         [](const fs::path& p, const fs::path& v) { fs::create_symlink(v, p); }},
        {"a hard link of another file",
         [](const fs::path& p, const fs::path& v) { fs::create_hard_link(v, p); }},
        {"a link to nothing",
         [](const fs::path& p, const fs::path& v) { fs::create_symlink(v.string() + "-new", p); }},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        fs::remove(part);
        WriteFile(Victim(), "victim", 0640);
        bool planted = false;
        const int result = RunUnderFaults(
            {.unnamedFileError = EOPNOTSUPP, .stopCreating = true},
            [&] { return CopyWithoutOverwrite(Source(), Target()); },
            [&] {
                if (!planted) {
                    plant.make(part, Victim());
                    planted = true;
                }
            });
        ASSERT_NE(result, kNoFilter) << "no seccomp filter here";
        EXPECT_TRUE(planted);
        EXPECT_EQ(result, EEXIST);
        EXPECT_EQ(FileBytes(Victim()), "victim");
        EXPECT_EQ(ModeOf(Victim()), 0640);
        EXPECT_FALSE(fs::exists(fs::symlink_status(Victim().string() + "-new")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(Target())));
    }
}

// A new installation folder's entry is flushed with its parent: when that flush fails, the
// folder is reported as not made, though it is there.
TEST_F(CopyUnderFaults, ANewFolderIsFlushedIntoItsParent) {
    const fs::path folder = temp_.Path() / "Tessaro";
    const int result =
        RunUnderFaults({.flushError = EIO}, [&] { return CreateFolder(folder.string() + "/"); });
    ASSERT_NE(result, kNoFilter) << "no seccomp filter here";
    EXPECT_EQ(result, EIO);
    EXPECT_TRUE(fs::is_directory(folder));
    fs::remove(folder);
    EXPECT_EQ(RunUnderFaults({}, [&] { return CreateFolder(folder.string() + "/"); }), 0);
    EXPECT_TRUE(fs::is_directory(folder));
}
