#pragma once

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ObjectAccess.h"
#include "platform/ObjectNames.h"

namespace testsupport {

// A group no machine has: with it as the workstation's group, machine-wide objects are the user's
// own whether or not the machine running the tests has the real group.
inline constexpr const char* kNoSuchGroup = "checksuite-test-no-such-group";

inline std::string& PrivateIpcPrefix() {
    static std::string prefix;
    return prefix;
}

// Removes every shared object of this process's private namespace, whoever made it, and the
// groups' folders of it: peers that were killed would otherwise leave them in /dev/shm.
inline void RemovePrivateIpcObjects() {
    const std::string& prefix = PrivateIpcPrefix();
    if (prefix.empty()) {
        return;
    }
    std::error_code ec;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix + ".") || name.starts_with("sem." + prefix + ".")) {
            found.push_back(entry.path());
        }
    }
    for (const auto& path : found) {
        std::filesystem::remove_all(path, ec);
    }
}

// Makes the folder of `group`'s machine-wide objects in this process's namespace as the
// installation makes it (root's where the tests run as root, the group's, 2770); true when it is
// there afterwards.
inline bool MakeGroupObjectFolder(const std::string& group) {
    const struct group* entry = ::getgrnam(group.c_str());
    if (entry == nullptr) {
        return false;
    }
    const std::string path =
        std::string(platform::kObjectFolder) + "/" + platform::GroupFolderName(group);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return ::chown(path.c_str(), ::geteuid() == 0 ? 0 : static_cast<uid_t>(-1), entry->gr_gid) ==
               0 &&
           ::chmod(path.c_str(), 02770) == 0;
}

}  // namespace testsupport

// Gives this test process (and the peers it starts, which inherit the environment) a namespace of
// shared objects of its own, so tests running side by side never meet each other's objects. The
// namespace is emptied when the process starts using it and when it exits. Unless the test names
// one (CHECKSUITE_GROUP), the workstation's group is one that does not exist, so results do not
// depend on the machine.
inline void UsePrivateIpcNamespace() {
    std::string& prefix = testsupport::PrivateIpcPrefix();
    if (prefix.empty()) {
        prefix = "cst" + std::to_string(::getpid());
        // A test process that was killed (a time-out, a crash) left its objects behind under a
        // process id that this one may now have: they are not this process's.
        testsupport::RemovePrivateIpcObjects();
        ::atexit(testsupport::RemovePrivateIpcObjects);
    }
    ::setenv(platform::kIpcPrefixEnvVar, prefix.c_str(), 1);
    ::setenv(platform::kGroupEnvVar, testsupport::kNoSuchGroup, 0);
}
