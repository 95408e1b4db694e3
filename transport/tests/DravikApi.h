#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The library as a caller sees it: loaded with dlopen and reached through its exported names
// only. Loading it here, after the test has chosen its private namespace of shared objects,
// keeps tests that run side by side apart (the library attaches its shared state when loaded).
struct DravikApi {
    void* library = nullptr;
    int32_t (*OpenDirectIO)() = nullptr;
    int32_t (*CloseDirectIO)() = nullptr;
    int32_t (*DirectRead)(uint32_t, void*, uint32_t*, uint32_t) = nullptr;
    int32_t (*DirectWrite)(uint32_t, const void*) = nullptr;
    int32_t (*GetReadLength)() = nullptr;
    int32_t (*IsPortOpen)() = nullptr;
    int32_t (*PurgeRead)() = nullptr;
    int32_t (*SetConnectTimeOut)(uint32_t) = nullptr;

    bool Load(const char* path) {
        library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
            return false;
        }
        return Resolve(OpenDirectIO, "DRAVIKOpenDirectIO") &&
               Resolve(CloseDirectIO, "DRAVIKCloseDirectIO") &&
               Resolve(DirectRead, "DRAVIKDirectRead") &&
               Resolve(DirectWrite, "DRAVIKDirectWrite") &&
               Resolve(GetReadLength, "DRAVIKGetReadLength") &&
               Resolve(IsPortOpen, "DRAVIKIsPortOpen") && Resolve(PurgeRead, "DRAVIKPurgeRead") &&
               Resolve(SetConnectTimeOut, "DRAVIKSetConnectTimeOut");
    }

    // True when the library is really gone from the process afterwards (its unload hook ran).
    bool Unload(const char* path) {
        if (library == nullptr) {
            return true;
        }
        ::dlclose(library);
        library = nullptr;
        void* still = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        if (still != nullptr) {
            ::dlclose(still);
            return false;
        }
        return true;
    }

private:
    template <typename F>
    bool Resolve(F& function, const char* name) {
        function = reinterpret_cast<F>(::dlsym(library, name));
        return function != nullptr;
    }
};

// Collects what the code under test writes to standard error (where the library's reports go),
// one report per line: "<caption>: <text>".
class StderrCapture {
public:
    StderrCapture() {
        char pattern[] = "/tmp/dravik-stderr-XXXXXX";
        file_ = ::mkstemp(pattern);
        ::unlink(pattern);
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(file_, 2);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::vector<std::string> Lines() const {
        std::fflush(stderr);
        std::string text;
        char buffer[4096];
        ssize_t n = 0;
        off_t offset = 0;
        while ((n = ::pread(file_, buffer, sizeof buffer, offset)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            offset += n;
        }
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    // Lines that start with `caption` followed by ": ".
    int Count(const std::string& caption) const {
        int count = 0;
        for (const std::string& line : Lines()) {
            count += line.rfind(caption + ": ", 0) == 0 ? 1 : 0;
        }
        return count;
    }

private:
    int file_ = -1;
    int saved_ = -1;
};

// Waits for a child process; its status as waitpid gives it, or -1 (after killing it) when it
// has not ended within `limit`.
inline int WaitForChild(pid_t child, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

// Runs `body` in a forked child of this process and makes the child unload the library that
// `library` (a dlopen handle) is, so that the library's unload hook runs there as it does when
// a process ends; the child then ends with the number of checks `body` found failing. Returns
// the child's status as waitpid gives it, or -1. `forkFunction` makes the child (fork, _Fork).
template <typename Body>
int RunInForkedChild(void* library, Body body, pid_t (*forkFunction)() = &::fork) {
    const pid_t child = forkFunction();
    if (child == 0) {
        const int failures = body();
        ::dlclose(library);
        // Not exit(): the test process's own handlers (and a leak check of memory its threads
        // own) are not the child's business.
        ::_exit(failures);
    }
    return child < 0 ? -1 : WaitForChild(child);
}

// Polls `condition` until it holds or `limit` passes.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
