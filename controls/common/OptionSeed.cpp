#include "OptionSeed.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/SharedFolder.h"
#include "platform/SystemError.h"

namespace controls {

namespace fs = std::filesystem;

bool SeedOptionFile(const fs::path& folder, const char* name, const fs::path& defaults) {
    std::error_code ec;
    if (fs::exists(folder / name, ec)) {
        return true;
    }
    if (!platform::CreateFolders(folder)) {
        platform::ReportOnce("Cannot create the option folder " + folder.string(),
                             platform::SystemErrorText(errno));
        return false;
    }
    std::ostringstream content;
    std::ifstream in(defaults / name, std::ios::binary);
    if (!in || !(content << in.rdbuf())) {
        platform::ReportOnce("Cannot read the default option file " + (defaults / name).string(),
                             platform::SystemErrorText(ENOENT));
        return false;
    }
    if (!platform::CreateFileOnce(folder / name, content.str()) && !fs::exists(folder / name, ec)) {
        platform::ReportOnce("Cannot create the option file " + (folder / name).string(),
                             platform::SystemErrorText(errno));
        return false;
    }
    return true;
}

}  // namespace controls
