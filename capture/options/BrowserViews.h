#pragma once

#include <sys/types.h>

namespace options {

// The browser view's renderer refuses to start as root with its sandbox on. The sandbox is
// turned off for a process whose effective user is root, and only then. It must be applied
// before the first view of the process starts its renderer (DHtmlWindow does). True when it
// turned the sandbox off.
bool ApplyWebEngineSandboxRule(uid_t effectiveUser);
bool ApplyWebEngineSandboxRule();

}  // namespace options
