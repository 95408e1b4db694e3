#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/ObjectAccess.h"

namespace platform {

// A named counting semaphore (see ObjectNames.h for the namespaces, ObjectAccess.h for who may
// share it, how an existing one is checked and how long it lives). POSIX semaphores have no
// maximum count; Release never fails for that reason.
//
// A process-shared semaphore (sem_init) at the start of a small object file, laid out as sem_open
// lays out its own, but made and opened here: a new one is initialised before it gets its name,
// and the file of an existing one is checked before it is mapped. As a Windows semaphore, it goes
// away when the last process that has it open closes it, and one that no process has open when
// CreateOrOpen opens it starts again with the given count.
class NamedSemaphore : public NamedObject {
public:
    enum class WaitResult { Acquired, TimedOut, Failed };

    NamedSemaphore() = default;
    ~NamedSemaphore();

    // False (LastError() set) when none exists, access is denied, or it is refused (EPERM,
    // LastErrorText() says why).
    bool OpenExisting(std::string_view name);
    // Creates the semaphore with `initialCount`, or opens the existing one (whose count is left
    // alone while another process has it open). Created() tells which: true also for one that no
    // other process had open, which starts again with `initialCount`.
    bool CreateOrOpen(std::string_view name, unsigned initialCount);

    WaitResult Wait();  // no time limit; EINTR is retried
    WaitResult WaitFor(std::chrono::milliseconds limit);
    bool Release();
    void Close();  // the last process to close it removes it

    bool IsOpen() const { return sem_ != nullptr; }
    bool Created() const { return created_; }

    // Removes a semaphore's name, whoever uses it (tests and clean-up).
    static bool Unlink(std::string_view name);

private:
    bool Open(std::string_view name, bool create, unsigned initialCount);

    sem_t* sem_ = nullptr;
    bool created_ = false;
};

}  // namespace platform
