#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

// A second, real process for cross-process tests: started with pipes on its standard input and
// output so the test can wait for lines it prints and tell it to go on.
class PeerProcess {
public:
    // With `withStderr` its standard error comes out among its output lines (reports to check).
    explicit PeerProcess(const std::vector<std::string>& argv, bool withStderr = false);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Next line of its output (without the line end); empty on end of output or after
    // `timeoutMs` without a complete line.
    std::string ReadLine(int timeoutMs = 10000);
    void WriteLine(const std::string& line);
    void Kill(int signal = SIGKILL);
    // Exit status as waitpid reports it; -1 when it did not end within the time.
    int Wait(int timeoutMs = 10000);
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
    bool reaped_ = false;
};
