/*
 * Turns the browser view's sandbox off, through its environment variable, only when the effective
 * user is root.
 */
#include "options/BrowserViews.h"

#include <unistd.h>

#include <cstdlib>

namespace options {

bool ApplyWebEngineSandboxRule(uid_t effectiveUser) {
    if (effectiveUser != 0) {
        return false;
    }
    return ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1) == 0;
}

bool ApplyWebEngineSandboxRule() {
    return ApplyWebEngineSandboxRule(::geteuid());
}

}  // namespace options
