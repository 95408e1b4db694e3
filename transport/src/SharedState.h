#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/SharedSegment.h"

namespace dravik {

// Machine-wide names: the scanner is one per machine, so every user's processes share the port
// and the pipe mutexes. They are shared by the members of the scanner group (the group the udev
// rule gives the device node to) when that group exists and the process belongs to it, in that
// group's folder of objects, else they are the user's own under names of the user's own
// (platform/ObjectAccess.h). Each goes away when the last process that has it open closes it:
// the shared words and the library's and open mutexes with the last process that has the
// library loaded, the pipe mutexes when the port's owner closes the port.
inline constexpr std::string_view kSharedSegmentName = "Global\\DRAVIK_Shared";
inline constexpr std::string_view kReadMutexName = "Global\\ReadMutex";
inline constexpr std::string_view kWriteMutexName = "Global\\WriteMutex";
inline constexpr std::string_view kLibraryMutexName = "Global\\DRAVIK_Mutex";
// Held (never waited for) while a process opens the port, so two processes cannot both pass the
// "is it open?" test and open the scanner side by side.
inline constexpr std::string_view kOpenMutexName = "Global\\DRAVIK_OpenMutex";

// The words every process that has the library loaded shares. The first three are the port's
// machine-wide state; the owner's start time sits beside them so that a later caller can tell
// the owner from a new process that got the same id.
struct SharedWords {
    std::int32_t AttachCount;
    std::uint32_t PortOpen;
    std::uint32_t OwnerProcessId;
    std::uint32_t Reserved;
    std::uint64_t OwnerStartTime;
};
static_assert(sizeof(SharedWords) == 24);

// Another process may write these words at any moment: every access is atomic.
inline std::atomic_ref<std::int32_t> AttachCount(SharedWords& w) {
    return std::atomic_ref<std::int32_t>(w.AttachCount);
}
inline std::atomic_ref<std::uint32_t> PortOpen(SharedWords& w) {
    return std::atomic_ref<std::uint32_t>(w.PortOpen);
}
inline std::atomic_ref<std::uint32_t> OwnerProcessId(SharedWords& w) {
    return std::atomic_ref<std::uint32_t>(w.OwnerProcessId);
}
inline std::atomic_ref<std::uint64_t> OwnerStartTime(SharedWords& w) {
    return std::atomic_ref<std::uint64_t>(w.OwnerStartTime);
}

// The start time of a process in clock ticks since boot; 0 when it cannot be read.
std::uint64_t ProcessStartTime(pid_t pid);

// Whether the process that recorded itself as owner still runs. Values come from shared memory
// that any process of the group can write, so they are checked before use.
bool OwnerAlive(std::uint32_t processId, std::uint64_t startTime);

}  // namespace dravik
