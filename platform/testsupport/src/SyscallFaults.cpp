/*
 * Runs a test body in a forked child under a seccomp filter that, for chosen system calls, either
 * fails them with a fixed errno or holds them until the parent answers. Filter turns the CallRule
 * list into a classic BPF program before the fork. The child enters a private mount namespace if
 * asked, installs the filter and, when any rule holds, passes the filter's listener descriptor
 * back over a socket pair. The parent loops NextHeld to receive each held call, may read a string
 * argument with Text, and must answer each one with Resume or Fail, or the child stays blocked in
 * it. Wait collects the exit code, and the destructor kills and reaps a child still running.
 */
#include "testsupport/SyscallFaults.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "testsupport/PrivateMounts.h"

namespace testsupport {

namespace {

#if defined(__x86_64__)
// The audit architecture that the filter compares with each call's arch field.
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "the seccomp filter needs this machine's audit architecture"
#endif

std::vector<sock_filter> Filter(const std::vector<CallRule>& rules) {
    std::vector<sock_filter> program;
    auto add = [&](sock_filter step) { program.push_back(step); };
    // Another architecture's calls (32-bit ones on a 64-bit kernel) are let through untouched.
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    // Jump offsets count from the next instruction: an equal arch skips one instruction to reach
    // the rules, and any other arch falls onto the return that allows.
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (const CallRule& rule : rules) {
        // A negative argument means the rule matches on the call number alone.
        const bool byArgument = rule.argument >= 0;
        // Number, [argument, mask, compare,] return: a mismatch jumps past the rest of the block.
        const std::uint8_t rest = byArgument ? 4 : 1;
        add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        // On a mismatch, `rest` skips this rule's remaining instructions to reach the next rule's
        // load: 4 for load, AND, compare and return, or 1 for the return alone. Rules are checked
        // in order and the first match returns, so an earlier rule for a call shadows later ones.
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(rule.call), 0, rest));
        if (byArgument) {
            // The argument's low word (little-endian).
            add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                         static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                                    8 * static_cast<std::size_t>(rule.argument))));
            // The rule matches when every bit of `bits` is set in the argument: bits 0x40 matches
            // 0x41 but not 0x01, and bits 0 matches any value.
            add(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, rule.bits));
            add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, rule.bits, 0, 1));
        }
        // Hold hands the call to the listener. Otherwise the call fails with `error` as errno,
        // kept to its low 16 bits by SECCOMP_RET_DATA.
        add(BPF_STMT(
            BPF_RET | BPF_K,
            rule.action == CallRule::Action::Hold
                ? SECCOMP_RET_USER_NOTIF
                : SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(rule.error) & SECCOMP_RET_DATA)));
    }
    // Calls that no rule matched are allowed.
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return program;
}

bool SendFd(int socket, int fd) {
    // Stream sockets carry ancillary data only alongside at least one byte of normal data, so one
    // byte goes with the descriptor.
    char data = 'L';
    iovec io{&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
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

int ReceiveFd(int socket) {
    char data = 0;
    iovec io{&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC marks the received descriptor close-on-exec; a peer that closed without
    // sending reads 0 bytes and gives -1.
    if (::recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) {
        return -1;
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

}  // namespace

FaultyChild::FaultyChild(std::vector<CallRule> rules, std::function<int()> body,
                         bool privateMounts) {
    // A socket pair is needed only when some rule holds calls, since only then is there a listener
    // to pass back.
    bool holds = false;
    for (const CallRule& rule : rules) {
        holds = holds || rule.action == CallRule::Action::Hold;
    }
    int sockets[2] = {-1, -1};
    if (holds && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        return;
    }
    const std::vector<sock_filter> filter = Filter(rules);
    pid_ = ::fork();
    if (pid_ == 0) {
        // The namespace is entered before the filter is installed, so the calls it makes meet no
        // rule. Failure exits with kNoNamespace instead of running the body.
        if (privateMounts && !EnterPrivateMountNamespace(nullptr)) {
            ::_exit(kNoNamespace);
        }
        sock_fprog program{static_cast<unsigned short>(filter.size()),
                           const_cast<sock_filter*>(filter.data())};
        // Without no_new_privs, an unprivileged process may not install a filter.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            ::_exit(kNoFilter);
        }
        // With NEW_LISTENER the call returns the listener descriptor, the only way to receive held
        // calls; without it, success returns 0.
        const long listener = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                        holds ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &program);
        if (listener < 0 || (holds && !SendFd(sockets[1], static_cast<int>(listener)))) {
            ::_exit(kNoFilter);
        }
        if (holds) {
            ::close(static_cast<int>(listener));
            ::close(sockets[0]);
            ::close(sockets[1]);
        }
        ::_exit(body());
    }
    // The parent closes the child's end so that ReceiveFd gets end-of-file rather than blocking if
    // the child exits before sending.
    if (holds) {
        ::close(sockets[1]);
        if (pid_ > 0) {
            listener_ = ReceiveFd(sockets[0]);
        }
        ::close(sockets[0]);
    }
}

FaultyChild::~FaultyChild() {
    // Killing before waiting means a child blocked in a held call still ends; Wait(5000) then
    // reaps it.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        Wait(5000);
    }
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

std::optional<HeldCall> FaultyChild::NextHeld(int timeoutMs) {
    if (listener_ < 0) {
        return std::nullopt;
    }
    pollfd ready{listener_, POLLIN, 0};
    // Returns nothing on timeout, on error, or when no held call is ready; a timeout of -1 waits
    // without limit.
    if (::poll(&ready, 1, timeoutMs) != 1 || (ready.revents & POLLIN) == 0) {
        return std::nullopt;
    }
    seccomp_notif notice{};
    if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &notice) != 0) {
        return std::nullopt;
    }
    HeldCall held;
    held.id = notice.id;
    // The pid as the listener's pid namespace sees it; Text uses it to open that process's memory.
    held.pid = static_cast<pid_t>(notice.pid);
    held.call = notice.data.nr;
    for (int i = 0; i < 6; ++i) {
        held.args[i] = notice.data.args[i];
    }
    return held;
}

std::string FaultyChild::Text(const HeldCall& call, int argument) const {
    // The argument is taken as an address in the held process and read through /proc/<pid>/mem in
    // 256-byte chunks, up to the first NUL.
    const std::string memory = "/proc/" + std::to_string(call.pid) + "/mem";
    const int fd = ::open(memory.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text;
    char buffer[256];
    auto at = static_cast<off_t>(call.args[argument]);
    // Stops at a NUL, at a failed or empty read, or once 4096 bytes are held; a string with no NUL
    // in 16 full chunks is cut at 4096 bytes.
    while (text.size() < 4096) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) {
            break;
        }
        const std::size_t length = ::strnlen(buffer, static_cast<std::size_t>(got));
        text.append(buffer, length);
        if (length < static_cast<std::size_t>(got)) {
            break;
        }
        at += got;
    }
    ::close(fd);
    return text;
}

bool FaultyChild::Resume(const HeldCall& call) {
    seccomp_notif_resp answer{};
    answer.id = call.id;
    // CONTINUE has the kernel run the call as the child made it. The id ties the answer to that
    // one notification, and an id no longer pending makes the ioctl fail, giving false.
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    return ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &answer) == 0;
}

bool FaultyChild::Fail(const HeldCall& call, int error) {
    seccomp_notif_resp answer{};
    answer.id = call.id;
    // The response carries the negated errno: Fail(call, EACCES) sends -EACCES, and the held call
    // returns -1 with errno EACCES.
    answer.error = -error;
    return ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &answer) == 0;
}

int FaultyChild::Wait(int timeoutMs) {
    if (pid_ <= 0) {
        return -1;
    }
    // The exit code is fetched once and kept in status_, so later calls, the destructor's
    // included, return it without waiting again.
    if (!reaped_) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        for (;;) {
            // With WNOHANG, waitpid returns 0 while the child still runs; polling every 2 ms lets
            // the deadline be checked between tries.
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                break;
            }
            if (done < 0 && errno != EINTR) {
                // Any waitpid error other than EINTR returns -1 without marking the child reaped.
                return -1;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
                }
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        reaped_ = true;
        // Only a normal exit gives a code: a body returning 3 gives 3, while death by a signal or
        // the deadline gives -1.
        status_ = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return status_;
}

}  // namespace testsupport
