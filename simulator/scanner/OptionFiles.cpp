/*
 * Finds the two option files and the logging folder. The install folder, named by an environment
 * variable or a built-in default, is used when it holds both option files. Otherwise a shared
 * folder under the all-users application data folder is used, and any option file missing there is
 * first copied from the first defaults folder that holds the generic file. Failures along the way
 * are reported once per cause through platform::ReportOnce and cleared once the file turns out
 * usable, so a caller always gets paths, even when seeding failed.
 */
#include "OptionFiles.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/AppData.h"
#include "platform/SharedFolder.h"
#include "platform/SystemError.h"

namespace simscanner {

namespace fs = std::filesystem;

fs::path InstallFolder() {
    const char* folder = std::getenv(kInstallFolderEnvVar);
    // An unset variable and an empty one both fall back to the default.
    if (folder != nullptr && *folder != '\0') {
        return fs::path(folder);
    }
    return fs::path(kDefaultInstallFolder);
}

fs::path DefaultsFolder() {
    // The source tree's data folder is tried before the installed one. A candidate counts only
    // when it holds the generic options file; an empty result means neither does, and seeding then
    // reports each file it cannot make.
    for (const char* candidate : {SIMSCANNER_SOURCE_DATA_DIR, SIMSCANNER_INSTALLED_DATA_DIR}) {
        if (*candidate == '\0') {
            continue;
        }
        std::error_code ec;
        if (fs::exists(fs::path(candidate) / kGenericOptionsFile, ec)) {
            return fs::path(candidate);
        }
    }
    return {};
}

bool SeedOptionFiles(const fs::path& folder) {
    // Made only when missing: a folder that is there but cannot be reached is said as such.
    std::error_code missing;
    // A missing folder falls through to creation; any other error from the status query is
    // reported and stops seeding.
    if (fs::status(folder, missing).type() != fs::file_type::not_found && missing) {
        platform::ReportOnce("Cannot open the option folder " + folder.string(),
                             platform::SystemErrorText(missing.value()));
        return false;
    }
    if (!platform::CreateFolders(folder)) {
        platform::ReportOnce("Cannot create the option folder " + folder.string(),
                             platform::SystemErrorText(errno));
        return false;
    }
    const fs::path defaults = DefaultsFolder();
    bool ok = true;
    for (const char* name : {kGenericOptionsFile, kDriverOptionsFile}) {
        const fs::path file = folder / name;
        const std::string caption = "Cannot create the option file " + file.string();
        // One that is there is kept; one that is refused (a link, another user's file) is said.
        std::string why;
        if (platform::FileUsable(file, &why)) {
            platform::ClearReports(caption);
            continue;
        }
        // errno after the failed check tells a simply absent file (ENOENT), which is made, from a
        // refused one, which is reported and left alone.
        if (errno != ENOENT) {
            platform::ReportOnce(caption, why);
            ok = false;
            continue;
        }
        // Made whole or not at all, and shared with the folder's group like every option file.
        std::ostringstream content;
        bool read = false;
        if (!defaults.empty()) {
            std::ifstream in(defaults / name, std::ios::binary);
            if (in) {
                content << in.rdbuf();
                // Only a stream error counts as a failed read; a missing defaults folder or file
                // is reported as not found.
                read = !in.bad();
            }
        }
        if (!read) {
            platform::ReportOnce("Cannot read the default option file " + std::string(name),
                                 platform::SystemErrorText(ENOENT));
            ok = false;
        } else if (!platform::CreateFileOnce(file, content.str(), &why)) {
            platform::ReportOnce(caption, why);
            ok = false;
        } else {
            platform::ClearReports(caption);
        }
    }
    return ok;
}

OptionFiles LocateOptionFiles() {
    std::error_code ec;
    const fs::path install = InstallFolder();
    // Both files must be there, and a query error counts as absent.
    if (fs::exists(install / kGenericOptionsFile, ec) &&
        fs::exists(install / kDriverOptionsFile, ec)) {
        return {install / kGenericOptionsFile, install / kDriverOptionsFile};
    }
    const fs::path shared = platform::AllUsersAppDataFolder() / "Tessaro";
    // The shared paths are returned whatever seeding did; its failures are already reported.
    SeedOptionFiles(shared);
    return {shared / kGenericOptionsFile, shared / kDriverOptionsFile};
}

fs::path LoggingFolder() {
    return platform::AllUsersAppDataFolder() / "Corvellan" / "Logging";
}

}  // namespace simscanner
