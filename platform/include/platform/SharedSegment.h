#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ObjectAccess.h"

namespace platform {

// A small named block of memory shared by every process that has it attached, and only by them:
// it comes into being zero-filled when the first process attaches and goes away when the last one
// detaches. A process that dies without detaching counts as detached (its lock dies with it), so
// a crashed process cannot leave stale values for the next one. This is the stand-in for a data
// section that all processes loading a library share. Who shares it and how its users are
// counted: ObjectAccess.h.
class SharedSegment : public NamedObject {
public:
    SharedSegment() = default;
    ~SharedSegment();

    // Shared as its name says (see ObjectAccess.h), or as `sharing` says. False (LastError()
    // set) when it cannot be had or is refused (EPERM).
    bool Attach(std::string_view name, std::size_t size);
    bool Attach(std::string_view name, std::size_t size, const ObjectSharing& sharing);
    void Detach();
    // In a child forked while attached: lets go of the child's copies of the open file (the
    // descriptor and the mapping), whose lock is the parent's presence, without taking, dropping
    // or waiting for a lock and without removing anything: a forked child is no attached process.
    // Data() stays readable (the same object, mapped anew); Detach does nothing afterwards.
    // Makes system calls only, so a fork handler may call it.
    void LeaveToParent();

    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    bool IsAttached() const { return data_ != nullptr; }
    // True when this Attach found no other process attached and started the segment afresh.
    bool StartedFresh() const { return FoundAlone(); }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace platform
