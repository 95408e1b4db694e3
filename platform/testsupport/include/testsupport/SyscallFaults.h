#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A child process whose system calls the test fails or holds, to reach the paths a healthy
// machine never takes: a flush that fails, a file system without unnamed files, another program
// acting at the one moment that matters. The child installs a seccomp filter on itself and runs
// the test's code; a call a rule fails returns the rule's errno without reaching the kernel, and a
// call a rule holds waits until the test resumes or fails it (a seccomp user notification), so the
// test can act in between (plant a file, run another program) exactly then.
namespace testsupport {

struct CallRule {
    enum class Action { Fail, Hold };
    long call = -1;  // __NR_...
    Action action = Action::Fail;
    int error = 0;  // errno for Fail
    // Only calls whose argument number `argument` has every bit of `bits` set (in its low 32
    // bits); -1: every call.
    int argument = -1;
    std::uint32_t bits = 0;
};

// A call the child waits in.
struct HeldCall {
    std::uint64_t id = 0;
    pid_t pid = -1;
    long call = -1;
    std::uint64_t args[6] = {};
};

class FaultyChild {
public:
    // Forks; the child moves into a mount namespace of its own first when `privateMounts` is set
    // (PrivateMounts.h), installs the rules and runs `body`, whose result is its exit code.
    FaultyChild(std::vector<CallRule> rules, std::function<int()> body, bool privateMounts = false);
    ~FaultyChild();
    FaultyChild(const FaultyChild&) = delete;
    FaultyChild& operator=(const FaultyChild&) = delete;

    // The next call the child waits in; nullopt after `timeoutMs` or when the child has ended.
    std::optional<HeldCall> NextHeld(int timeoutMs = 10000);
    // The NUL-terminated text at the address in argument `argument` of a held call (a path).
    std::string Text(const HeldCall& call, int argument) const;
    // Lets the held call go on into the kernel, or makes it fail with `error`.
    bool Resume(const HeldCall& call);
    bool Fail(const HeldCall& call, int error);

    // The child's exit code; kNoNamespace or kNoFilter when it could not set itself up, -1 when
    // it was killed or did not end within `timeoutMs` (it is killed then).
    int Wait(int timeoutMs = 30000);

    static constexpr int kNoNamespace = 120;
    static constexpr int kNoFilter = 121;

private:
    pid_t pid_ = -1;
    int listener_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

}  // namespace testsupport
