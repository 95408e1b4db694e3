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
//  - a wait can have a time limit;
//  - it goes away when the last process that has it open closes it, so one that no process has
//    open is a new mutex to the next one that opens it.
// Built on a process-shared robust pthread mutex that lives in its own small object file. A new
// object is initialised before it gets its name (see ObjectAccess.h for who may share it and how
// an existing one is checked), so a process killed half-way through creating it cannot leave a
// broken mutex behind.
class NamedMutex : public NamedObject {
public:
    enum class LockResult { Acquired, Abandoned, TimedOut, Failed };

    NamedMutex() = default;
    ~NamedMutex();

    // Creates the mutex (not owned) or opens the existing one, shared as its name says or as
    // `sharing` says. False (LastError() set) when it cannot be had or is refused (EPERM).
    bool Open(std::string_view name);
    bool Open(std::string_view name, const ObjectSharing& sharing);
    // nullopt: wait without a time limit.
    LockResult Lock(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    bool Unlock();
    void Close();  // the last process to close it removes it

    bool IsOpen() const { return shared_ != nullptr; }
    // The last Open made the mutex afresh (no other process had it open).
    bool Created() const { return FoundAlone(); }

    // Removes a mutex's name, whoever uses it (tests and clean-up).
    static bool Unlink(std::string_view name);

private:
    struct Shared;

    Shared* shared_ = nullptr;
};

}  // namespace platform
