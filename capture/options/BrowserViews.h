#pragma once

#include <sys/types.h>

namespace options {

// Readies the process for the dialogs' browser views. Call it in main() before the application
// object is created: the views share graphics contexts with the application, and the sandbox
// rule below must be in force before the first view starts its renderer.
void PrepareBrowserViews();

// The browser view's renderer refuses to start as root with its sandbox on. The sandbox is
// turned off for a process whose effective user is root, and only then. True when it turned
// the sandbox off.
bool ApplyWebEngineSandboxRule(uid_t effectiveUser);
bool ApplyWebEngineSandboxRule();

}  // namespace options
