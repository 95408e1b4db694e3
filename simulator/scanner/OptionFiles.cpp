#include "OptionFiles.h"

#include <cstdlib>
#include <system_error>

#include "platform/AppData.h"

namespace simscanner {

namespace fs = std::filesystem;

fs::path InstallFolder() {
    const char* folder = std::getenv(kInstallFolderEnvVar);
    if (folder != nullptr && *folder != '\0') {
        return fs::path(folder);
    }
    return fs::path(kDefaultInstallFolder);
}

fs::path DefaultsFolder() {
    for (const char* candidate : {SIMSCANNER_SOURCE_DATA_DIR, SIMSCANNER_INSTALLED_DATA_DIR}) {
        std::error_code ec;
        if (fs::exists(fs::path(candidate) / kGenericOptionsFile, ec)) {
            return fs::path(candidate);
        }
    }
    return {};
}

bool SeedOptionFiles(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path defaults = DefaultsFolder();
    bool ok = true;
    for (const char* name : {kGenericOptionsFile, kDriverOptionsFile}) {
        if (fs::exists(folder / name, ec)) {
            continue;
        }
        if (defaults.empty() ||
            !fs::copy_file(defaults / name, folder / name, fs::copy_options::skip_existing, ec)) {
            ok = false;
        }
    }
    return ok;
}

OptionFiles LocateOptionFiles() {
    std::error_code ec;
    const fs::path install = InstallFolder();
    if (fs::exists(install / kGenericOptionsFile, ec) &&
        fs::exists(install / kDriverOptionsFile, ec)) {
        return {install / kGenericOptionsFile, install / kDriverOptionsFile};
    }
    const fs::path shared = platform::AllUsersAppDataFolder() / "Tessaro";
    SeedOptionFiles(shared);
    return {shared / kGenericOptionsFile, shared / kDriverOptionsFile};
}

fs::path LoggingFolder() {
    return platform::AllUsersAppDataFolder() / "Corvellan" / "Logging";
}

}  // namespace simscanner
