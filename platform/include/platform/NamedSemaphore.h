#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace platform {

// A named counting semaphore (see ObjectNames.h for the namespaces). POSIX semaphores have no
// maximum count; Release never fails for that reason.
class NamedSemaphore {
public:
    enum class WaitResult { Acquired, TimedOut, Failed };

    NamedSemaphore() = default;
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    bool OpenExisting(std::string_view name);
    // Creates the semaphore with `initialCount` and permission bits `mode`, or opens the existing
    // one (whose count is left alone). Created() tells which.
    bool CreateOrOpen(std::string_view name, unsigned initialCount, mode_t mode = 0600);

    WaitResult Wait();  // no time limit; EINTR is retried
    WaitResult WaitFor(std::chrono::milliseconds limit);
    bool Release();
    void Close();  // unlinks the name when this opener created it and asked for it

    bool IsOpen() const { return sem_ != nullptr; }
    bool Created() const { return created_; }
    void SetUnlinkOnClose(bool unlink) { unlinkOnClose_ = unlink; }
    int LastError() const { return lastError_; }

    static bool Unlink(std::string_view name);

private:
    sem_t* sem_ = nullptr;
    bool created_ = false;
    bool unlinkOnClose_ = false;
    std::string posixName_;
    int lastError_ = 0;
};

}  // namespace platform
