#include "OptionSeed.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/SharedFolder.h"
#include "platform/SystemError.h"

namespace controls {

namespace fs = std::filesystem;

bool SeedOptionFile(const fs::path& folder, const char* name, const fs::path& defaults) {
    const fs::path file = folder / name;
    const std::string caption = "Cannot create the option file " + file.string();
    // One that is there is kept; one that is refused (a link, another user's file) is said and
    // left as it is.
    std::string why;
    if (platform::FileUsable(file, &why)) {
        platform::ClearReports(caption);
        return true;
    }
    if (errno != ENOENT) {
        platform::ReportOnce(caption, why);
        return false;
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
    // A file made meanwhile by another member is as good as ours.
    if (!platform::CreateFileOnce(file, content.str(), &why)) {
        platform::ReportOnce(caption, why);
        return false;
    }
    platform::ClearReports(caption);
    return true;
}

}  // namespace controls
