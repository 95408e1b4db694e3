#pragma once

#include <cstdlib>

#ifndef SUITE_TEST_SETTINGS
#define SUITE_TEST_SETTINGS 1
#endif

namespace platform::detail {

// A setting tests (and demos run from the build tree) give through the environment: the
// workstation's group, the prefix of the named objects, the all-users data folder. The packages
// are built without test settings: what they install reads none of them, whatever the
// environment holds. nullptr when unset or empty.
inline const char* TestSetting(const char* name) {
#if SUITE_TEST_SETTINGS
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
#else
    (void)name;
    return nullptr;
#endif
}

}  // namespace platform::detail
