/*
 * Runs a peer program with its standard input and output on pipes. The constructor spawns it.
 * ReadLine collects its output into whole lines. WriteLine sends it lines. Kill and Wait end it
 * and reap it, and the destructor does both for a peer that was never reaped.
 */
#include "testsupport/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

PeerProcess::PeerProcess(const std::vector<std::string>& argv, bool withStderr) {
    int in[2];
    int out[2];
    // O_CLOEXEC keeps the pipe ends out of the child except as the descriptors dup2 puts them on,
    // which dup2 leaves open across exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (withStderr) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // posix_spawn does no PATH search, so argv[0] must be a path; the child gets this process's
    // environment.
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (rc != 0) {
        throw std::runtime_error("posix_spawn failed: " + argv[0]);
    }
}

PeerProcess::~PeerProcess() {
    if (!reaped_) {
        Kill(SIGKILL);
        Wait(5000);
    }
    ::close(toChild_);
    ::close(fromChild_);
}

std::string PeerProcess::ReadLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // `pending_` keeps bytes read past the last line for the next call.
        const std::size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {};
        }
        pollfd p{fromChild_, POLLIN, 0};
        // A timed-out or interrupted poll loops back to check the deadline again.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
        // End of output returns an empty line; bytes of an unfinished last line stay in
        // `pending_`.
        if (n <= 0) {
            return {};
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

void PeerProcess::WriteLine(const std::string& line) {
    const std::string data = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(toChild_, data.data(), data.size());
}

void PeerProcess::Kill(int signal) {
    // Once the peer is reaped its process id may belong to another process, so it is not
    // signalled.
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, signal);
    }
}

int PeerProcess::Wait(int timeoutMs) {
    // The status can be collected only once, so a later call returns -1.
    if (reaped_) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // WNOHANG lets the loop check every 5 ms until the deadline; a negative result means there
        // is no such child to wait for.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return status;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
