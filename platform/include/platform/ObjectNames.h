#pragma once

#include <string>
#include <string_view>

// Names of shared kernel objects (memory blocks, semaphores, mutexes, segments).
//
// A name that starts with "Global\" lives in the machine-wide namespace; any other name lives in
// the calling user's own namespace. Every object is a file under kObjectFolder (/dev/shm):
//
//     Global\X, shared by group G     <prefix>.G/<kind>.X      the group's folder (ObjectAccess.h)
//     Global\X, this user's own       <prefix>.u<uid>.g.<kind>.X
//     X                               <prefix>.u<uid>.<kind>.X
//
// where <kind> keeps the object types apart ("shm", "sem", "mtx", "seg"), a semaphore of a user's
// own has "sem." in front (the file sem_open would use) and <prefix> is "cs". '/' and '%' in X
// (and in G) are written as %2F and %25. A machine-wide object that is not shared by the group
// (the user is no member, or the group does not exist) has a name of its user's own, so it never
// takes the name the group's object would have. Which it is, ObjectAccess.h decides.
//
// Builds with test settings (not the packages) take the prefix from $CHECKSUITE_IPC_PREFIX, so
// tests running side by side stay out of each other's way.
namespace platform {

inline constexpr const char* kIpcPrefixEnvVar = "CHECKSUITE_IPC_PREFIX";
inline constexpr std::string_view kGlobalPrefix = "Global\\";
inline constexpr const char* kObjectFolder = "/dev/shm";

enum class ObjectKind { SharedMemory, Semaphore, Mutex, Segment };

bool IsGlobalName(std::string_view name);

// The prefix of every object's name.
std::string ObjectNamePrefix();

// The group's folder of machine-wide objects, a name in kObjectFolder.
std::string GroupFolderName(std::string_view group);
// The object's file name in its group's folder.
std::string GroupObjectFileName(std::string_view name, ObjectKind kind);
// The object's file name in kObjectFolder when it is this user's own.
std::string OwnObjectFileName(std::string_view name, ObjectKind kind);

// Where the object is, relative to kObjectFolder, with the sharing the workstation's group
// gives it (ObjectAccess.h): "<folder>/<file>" or "<file>".
std::string ObjectFileName(std::string_view name, ObjectKind kind);
// "/" and the same: for an object of the user's own, the name shm_open knows it by.
std::string PosixObjectName(std::string_view name, ObjectKind kind);

}  // namespace platform
