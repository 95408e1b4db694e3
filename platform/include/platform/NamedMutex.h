#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A named mutex shared between processes, with the behaviour of a Windows mutex:
//  - owned by a thread, and recursive for its owner (each Lock needs its Unlock);
//  - when the owning thread or process ends without unlocking, the next waiter gets the mutex
//    with the result Abandoned (it then owns it, and the protected state may be inconsistent);
//  - a wait can have a time limit.
// Built on a process-shared robust pthread mutex that lives in its own small shared-memory object.
// The object is initialised exactly once, under a file lock that dies with its holder, so a
// process killed half-way through creating it cannot leave a broken mutex behind.
class NamedMutex {
public:
    enum class LockResult { Acquired, Abandoned, TimedOut, Failed };

    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the mutex (not owned) or opens the existing one.
    bool Open(std::string_view name, mode_t mode = 0600);
    // nullopt: wait without a time limit.
    LockResult Lock(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    bool Unlock();
    void Close();

    bool IsOpen() const { return shared_ != nullptr; }
    int LastError() const { return lastError_; }

    static bool Unlink(std::string_view name);

private:
    struct Shared;
    Shared* shared_ = nullptr;
    int lastError_ = 0;
};

}  // namespace platform
