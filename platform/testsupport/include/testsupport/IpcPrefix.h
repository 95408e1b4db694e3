#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/ObjectNames.h"

// Gives this test process (and the peers it starts, which inherit the environment) a namespace of
// shared objects of its own, so tests running side by side never meet each other's objects.
inline void UsePrivateIpcNamespace() {
    const std::string prefix = "cst" + std::to_string(::getpid());
    ::setenv(platform::kIpcPrefixEnvVar, prefix.c_str(), 1);
}
