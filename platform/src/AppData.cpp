#include "platform/AppData.h"

#include <cstdlib>

namespace platform {

std::filesystem::path AllUsersAppDataFolder() {
    const char* relocated = std::getenv(kAppDataEnvVar);
    if (relocated != nullptr && *relocated != '\0') {
        return std::filesystem::path(relocated);
    }
    return std::filesystem::path("/var/lib");
}

}  // namespace platform
