#pragma once

#include <stdlib.h>
#include <unistd.h>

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

}  // namespace testsupport

// Gives this test process (and the peers it starts, which inherit the environment) a namespace of
// shared objects of its own, so tests running side by side never meet each other's objects. The
// namespace is emptied when the process exits. Unless the test names one (CHECKSUITE_GROUP), the
// workstation's group is one that does not exist, so results do not depend on the machine.
inline void UsePrivateIpcNamespace() {
    std::string& prefix = testsupport::PrivateIpcPrefix();
    if (prefix.empty()) {
        prefix = "cst" + std::to_string(::getpid());
        ::atexit(testsupport::RemovePrivateIpcObjects);
    }
    ::setenv(platform::kIpcPrefixEnvVar, prefix.c_str(), 1);
    ::setenv(platform::kGroupEnvVar, testsupport::kNoSuchGroup, 0);
}
