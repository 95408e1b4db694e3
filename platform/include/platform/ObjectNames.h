#pragma once

#include <string>
#include <string_view>

// Names of shared kernel objects (memory blocks, semaphores, mutexes, segments).
//
// A name that starts with "Global\" lives in the machine-wide namespace; any other name lives in
// the calling user's own namespace. Both map to POSIX names:
//     Global\X  ->  /<prefix>.g.<kind>.X
//     X         ->  /<prefix>.u<uid>.<kind>.X
// where <kind> keeps the object types apart ("shm", "sem", "mtx", "seg") and <prefix> is "cs"
// unless the environment variable CHECKSUITE_IPC_PREFIX sets another one (tests running side by
// side use it to stay out of each other's way). '/' and '%' in X are written as %2F and %25.
//
// Every object is a file in kObjectFolder, where shm_open and sem_open keep theirs: the POSIX
// name without its '/', after "sem." for a semaphore. ObjectAccess.h creates and opens them.
namespace platform {

inline constexpr const char* kIpcPrefixEnvVar = "CHECKSUITE_IPC_PREFIX";
inline constexpr std::string_view kGlobalPrefix = "Global\\";
inline constexpr const char* kObjectFolder = "/dev/shm";

enum class ObjectKind { SharedMemory, Semaphore, Mutex, Segment };

bool IsGlobalName(std::string_view name);
std::string PosixObjectName(std::string_view name, ObjectKind kind);
// The object's file name in kObjectFolder.
std::string ObjectFileName(std::string_view name, ObjectKind kind);

}  // namespace platform
