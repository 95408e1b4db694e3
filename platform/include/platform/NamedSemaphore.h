#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace platform {

// A named counting semaphore (see ObjectNames.h for the namespaces, ObjectAccess.h for who may
// share it and how an existing one is checked). POSIX semaphores have no maximum count; Release
// never fails for that reason.
//
// It is the file sem_open would use (so sem_unlink removes it), but made and opened here: a new
// one is initialised before it gets its name, and the file of an existing one is checked before
// it is mapped.
class NamedSemaphore {
public:
    enum class WaitResult { Acquired, TimedOut, Failed };

    NamedSemaphore() = default;
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // False (LastError() set) when none exists, access is denied, or it is refused (EPERM,
    // LastErrorText() says why).
    bool OpenExisting(std::string_view name);
    // Creates the semaphore with `initialCount`, or opens the existing one (whose count is left
    // alone). Created() tells which.
    bool CreateOrOpen(std::string_view name, unsigned initialCount);

    WaitResult Wait();  // no time limit; EINTR is retried
    WaitResult WaitFor(std::chrono::milliseconds limit);
    bool Release();
    void Close();  // unlinks the name when this opener created it and asked for it

    bool IsOpen() const { return sem_ != nullptr; }
    bool Created() const { return created_; }
    void SetUnlinkOnClose(bool unlink) { unlinkOnClose_ = unlink; }
    int LastError() const { return lastError_; }
    // The last failure as a text: why a semaphore was refused, or the system's text.
    std::string LastErrorText() const;

    static bool Unlink(std::string_view name);

private:
    bool Use(int fd, std::string_view name, bool created);
    void Fail(int error, std::string problem = {});

    sem_t* sem_ = nullptr;
    bool created_ = false;
    bool unlinkOnClose_ = false;
    std::string posixName_;
    int lastError_ = 0;
    std::string lastProblem_;
};

}  // namespace platform
