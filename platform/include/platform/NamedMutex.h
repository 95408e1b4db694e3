#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ObjectAccess.h"

namespace platform {

// A named mutex shared between processes, with the behaviour of a Windows mutex:
//  - owned by a thread, and recursive for its owner (each Lock needs its Unlock);
//  - when the owning thread or process ends without unlocking, the next waiter gets the mutex
//    with the result Abandoned (it then owns it, and the protected state may be inconsistent);
//  - a wait can have a time limit.
// Built on a process-shared robust pthread mutex that lives in its own small shared-memory object.
// A new object is initialised before it gets its name (see ObjectAccess.h for who may share it and
// how an existing one is checked), so a process killed half-way through creating it cannot leave
// a broken mutex behind.
class NamedMutex {
public:
    enum class LockResult { Acquired, Abandoned, TimedOut, Failed };

    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the mutex (not owned) or opens the existing one, shared as its name says or as
    // `sharing` says. False (LastError() set) when it cannot be had or is refused (EPERM).
    bool Open(std::string_view name);
    bool Open(std::string_view name, const ObjectSharing& sharing);
    // nullopt: wait without a time limit.
    LockResult Lock(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    bool Unlock();
    void Close();

    bool IsOpen() const { return shared_ != nullptr; }
    int LastError() const { return lastError_; }
    // The last failure as a text: why the mutex was refused, or the system's text.
    std::string LastErrorText() const;

    static bool Unlink(std::string_view name);

private:
    struct Shared;
    void Fail(int error, std::string problem = {});

    Shared* shared_ = nullptr;
    int lastError_ = 0;
    std::string lastProblem_;
};

}  // namespace platform
