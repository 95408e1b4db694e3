#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Who may use a named object, and how one is made and opened so that nobody else can slip a
// false one in.
//
// A machine-wide ("Global\") object is shared by the workstation's group: the members of the
// group (root among them) create it with that group and mode 0660, so every member may use it and
// nobody outside the group may read or change it. Where the group does not exist, or this process
// is not a member, and for every per-user name, an object is its user's alone (mode 0600).
//
// Any local user can create a file in the objects' folder first, so a name that exists already
// is checked before use, on the descriptor that is then used (fstat), never by path:
//  - group-shared: its group must be the workstation's group, others must have no access at all,
//    and its owner must be root, this user or a member of the group (only a member can give a
//    file that group);
//  - the user's own: its owner must be this user (or root, for a machine-wide name), and nobody
//    else may write it.
// One that fails is refused: it is never used, and the failure says which object, whose, with
// what group and mode.
//
// A new object is never visible under its name before it is complete: it is made without a name
// (O_TMPFILE, or a temporary name where that is not available), given its group and exact mode,
// sized and filled, and only then linked to its name; a link that finds the name taken opens
// and checks the object found there instead.
namespace platform {

inline constexpr const char* kGroupEnvVar = "CHECKSUITE_GROUP";
inline constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// The workstation's group: $CHECKSUITE_GROUP when set and not empty (tests), else
// `buildDefault`, else the build's SUITE_GROUP ("scanner").
std::string WorkstationGroup(const char* buildDefault = nullptr);

struct ObjectSharing {
    gid_t group = kNoGroup;  // the group that shares the object; kNoGroup: its owner alone
    mode_t mode = 0600;
    bool machineWide = false;  // a "Global\" name: root may own a private one too
    std::string groupName;     // the group looked for (for reports), even when not used
};

// The sharing of the object `name` with the members of `groupName`.
ObjectSharing SharingFor(std::string_view name, const std::string& groupName);
// The same with the workstation's group.
ObjectSharing SharingFor(std::string_view name);

// Whether this process (effective ids, root counts) or the user `uid` belongs to group `gid`.
bool ProcessInGroup(gid_t gid);
bool UserInGroup(uid_t uid, gid_t gid);

// Empty when an object with this status may be used with `sharing`; otherwise why not.
std::string ObjectProblem(const struct stat& info, const ObjectSharing& sharing);

// An object file in kObjectFolder, opened or created.
struct ObjectFile {
    int fd = -1;
    bool created = false;
    int error = 0;        // errno of a failure; EPERM for a refused object
    std::string problem;  // for a refused object: which, whose, group and mode, and why
    // The failure as a text: the refusal, or the system's text for `error`.
    std::string ErrorText() const;
};

// Opens the existing object file `fileName` (read-only or read-write) and checks it.
ObjectFile OpenObjectFile(const std::string& fileName, bool writable, const ObjectSharing& sharing);

// Fills a new object before it gets its name; false (errno set) to give it up.
using ObjectInitialiser = std::function<bool(int fd)>;

// Creates the object file `fileName` of `size` zero bytes with the group and mode of `sharing`,
// lets `initialise` (when given) fill it, and then gives it its name. When the name is taken, the
// object found there is opened and checked instead (created is false).
ObjectFile CreateObjectFile(const std::string& fileName, std::size_t size,
                            const ObjectSharing& sharing, const ObjectInitialiser& initialise = {});

// "name (uid N)" and "name (gid N)" as the refusals say them; the number alone for ids the
// system cannot name.
std::string DescribeUser(uid_t uid);
std::string DescribeGroup(gid_t gid);

}  // namespace platform
