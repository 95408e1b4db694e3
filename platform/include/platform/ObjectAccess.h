#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ObjectNames.h"

// Who may use a named object, where it lives, how it is made and opened so that nobody else can
// slip a false one in, and how long it lives.
//
// Sharing. A machine-wide ("Global\") object is shared by the workstation's group: its members
// (root among them) keep it in the group's folder, /dev/shm/<prefix>.<group>, owned by root and
// the group, mode 2770, in which nobody outside the group can make a name. The installation makes
// the folder (and tmpfiles.d again at every boot); where it is missing, a member makes it, with
// the group and that mode. The object gets the group and mode 0660, so every member may use it
// and nobody outside the group may read or change it. Where the group does not exist, for a
// process that is not a member, where the folder cannot be trusted (reported once), and for
// every per-user name, an object is its user's alone (mode 0600) and has a name of its user's own
// (ObjectNames.h), so a user outside the group never takes the name of the group's object.
//
// Checks. A name that exists already is checked before use, on the descriptor that is then used
// (fstat), never by path: a regular file with one name (a second name would let one object pass
// for another); group-shared: its group must be the workstation's group, others must have no
// access at all, and its owner must be root, this user or a member of the group (only a member
// can give a file that group); the user's own: its owner must be this user (or root, for a
// machine-wide name), and nobody else may write it. One that fails is refused, never used, and
// the failure names the object, its owner, group and mode and says why (also when the open
// itself fails, for want of access).
//
// Making. A new object is never visible under its name before it is complete: it is made without
// a name (O_TMPFILE, or a temporary name where that is not available), given its group and exact
// mode, sized with its bytes reserved (posix_fallocate, so that a full /dev/shm is an error here
// and never a fault when the object is written through a mapping), filled, and only then linked
// to its name; a link that finds the name taken opens and checks the object found there instead.
//
// Life. An object lives as long as a process has it open, as a Windows object lives as long as a
// handle to it: each process that has it open holds a shared lock (an open file description
// lock) on its byte 1, which the kernel drops when the process ends however it ends, and the
// last one to close it removes its name. Opening (after the open itself) and closing happen under
// the object's gate, an exclusive flock on its file, so that a last close and an open never
// cross: an opener that finds, holding the gate, that its file has lost its name starts again.
// The gate is waited for at most kGateWait.
//
// Stale objects. An object that fails the check and that no process has open (nobody holds the
// lock) is no reason to refuse for ever: where the caller creates objects of that name and may
// remove the name (its own, root, or the folder lets it), it is removed and made again, which is
// reported once. Otherwise the failure says who can remove it. An object a running process has
// open is never removed from under it.
namespace platform {

inline constexpr const char* kGroupEnvVar = "CHECKSUITE_GROUP";
inline constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// How long an open or close waits for an object's gate before it gives up (ETIMEDOUT).
inline constexpr int kGateWaitMs = 2000;
// The byte of an object's file that its users hold a shared lock on.
inline constexpr off_t kPresenceByte = 1;

// The workstation's group: `buildDefault` when given, else the build's SUITE_GROUP; in a build
// with test settings $CHECKSUITE_GROUP, when set and not empty, before both.
std::string WorkstationGroup(const char* buildDefault = nullptr);

struct ObjectSharing {
    gid_t group = kNoGroup;  // the group that shares the object; kNoGroup: its owner alone
    mode_t mode = 0600;
    bool machineWide = false;  // a "Global\" name: root may own a private one too
    std::string groupName;     // the group looked for (for reports), even when not used
    // The group's folder in kObjectFolder, where a group-shared object lives; empty for an
    // object of the user's own, which lives in kObjectFolder itself.
    std::string folder;
};

// The sharing of the object `name` with the members of `groupName`. For a member, the group's
// folder is checked where it exists (it is made with the first object made in it); one that
// cannot be trusted is reported once, and the object is then the user's own.
ObjectSharing SharingFor(std::string_view name, const std::string& groupName);
// The same with the workstation's group.
ObjectSharing SharingFor(std::string_view name);

// Whether this process (effective ids, root counts) or the user `uid` belongs to group `gid`.
bool ProcessInGroup(gid_t gid);
bool UserInGroup(uid_t uid, gid_t gid);

// Where an object is: its folder in kObjectFolder (empty: kObjectFolder itself) and its file.
struct ObjectPlace {
    ObjectPlace(std::string_view name, ObjectKind kind, const ObjectSharing& sharing);
    std::string folder;
    std::string file;
    std::string RelativePath() const;  // to kObjectFolder
    std::string Path() const;
};

// Empty when an object with this status may be used with `sharing`; otherwise whose it is, its
// group and mode, and why not.
std::string ObjectProblem(const struct stat& info, const ObjectSharing& sharing);

// What an open asks of an object's file.
struct ObjectRequest {
    bool writable = true;
    bool create = false;   // make it when there is none
    std::size_t size = 0;  // of a new object
    // An existing object smaller than this is refused (it could not hold `holds`).
    std::size_t minimumSize = 0;
    const char* holds = "its contents";
    // Fills a new object before it gets its name; false (errno set) gives it up.
    std::function<bool(int fd)> initialise;
    // Run holding the gate when an existing object is opened; `alone`: no other process has it
    // open. False (errno set) fails the open.
    std::function<bool(int fd, bool alone)> join;
};

// What every named object has: its file, held open as one of the object's users, and its last
// failure.
class NamedObject {
public:
    int LastError() const { return lastError_; }
    // The last failure as a text: the object, its owner, group and mode and why it was refused
    // or could not be had, or the system's text.
    std::string LastErrorText() const;
    // The object's file; empty before it was first opened.
    const std::string& Path() const { return path_; }

protected:
    NamedObject() = default;
    ~NamedObject();
    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;
    NamedObject(NamedObject&& other) noexcept;
    NamedObject& operator=(NamedObject&& other) noexcept;

    // Opens (or makes) the object's file as `request` says; false with the failure recorded.
    bool OpenFile(std::string_view name, ObjectKind kind, const ObjectSharing& sharing,
                  const ObjectRequest& request);
    // Stops using the file; the last process to do so removes its name (only while the name
    // still names this object).
    void CloseFile();
    int Fd() const { return fd_; }
    bool FileOpen() const { return fd_ >= 0; }
    // This open made the object.
    bool Made() const { return made_; }
    // No other process had the object open when this one opened it (always so for one it made).
    bool FoundAlone() const { return foundAlone_; }
    // Reserves the first `length` bytes, so that writing them through a mapping cannot fault
    // (ENOSPC on a full file system is a failure here instead).
    bool Reserve(std::size_t length);
    void Fail(int error, std::string problem = {});
    // Refuses the object open as `fd` for `reason` (EPERM), naming it, its owner, group and mode.
    void Refuse(int fd, const std::string& reason);

private:
    int Make(int folderFd, const ObjectSharing& sharing, const ObjectRequest& request);
    int UseExisting(int folderFd, int fd, const ObjectSharing& sharing,
                    const ObjectRequest& request);
    int Unopenable(int folderFd, int error, const ObjectSharing& sharing,
                   const ObjectRequest& request);

    int fd_ = -1;
    bool made_ = false;
    bool foundAlone_ = false;
    pid_t opener_ = 0;
    std::string folder_;
    std::string file_;
    std::string path_;
    int lastError_ = 0;
    std::string lastProblem_;
};

// "name (uid N)" and "name (gid N)" as the refusals say them; the number alone for ids the
// system cannot name.
std::string DescribeUser(uid_t uid);
std::string DescribeGroup(gid_t gid);

}  // namespace platform
