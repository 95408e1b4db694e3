/*
 * Returns /var/lib as the folder for data of all users, unless a test setting relocates it.
 */
#include "platform/AppData.h"

#include "TestSettings.h"

namespace platform {

std::filesystem::path AllUsersAppDataFolder() {
    if (const char* relocated = detail::TestSetting(kAppDataEnvVar)) {
        return std::filesystem::path(relocated);
    }
    return std::filesystem::path("/var/lib");
}

}  // namespace platform
