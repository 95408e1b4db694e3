#include "OptionCache.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "platform/ProfileFile.h"
#include "platform/SystemError.h"

namespace simscanner {

namespace {

std::string Slot(const std::string& section, const std::string& key) {
    std::string out;
    out.reserve(section.size() + key.size() + 1);
    for (char c : section) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    out += '\n';
    for (char c : key) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

void OptionCache::Revalidate() {
    // The name itself: a link put in the file's place is another file (and is refused).
    struct stat info {};
    const bool exists = ::lstat(file_.c_str(), &info) == 0;
    const bool same = exists && known_ && info.st_ino == inode_ && info.st_size == size_ &&
                      info.st_mtim.tv_sec == modified_.tv_sec &&
                      info.st_mtim.tv_nsec == modified_.tv_nsec;
    if (same) {
        return;
    }
    values_.clear();
    known_ = exists;
    if (exists) {
        inode_ = info.st_ino;
        size_ = info.st_size;
        modified_ = info.st_mtim;
    }
}

std::string OptionCache::Read(const std::string& section, const std::string& key) {
    std::string why;
    std::string value = platform::GetProfileString(file_, section, key, "", &why);
    if (!why.empty()) {
        // Read as absent, so the defaults hold; said once.
        platform::ReportOnce("Cannot read the option file " + file_.string(), why);
        readFailed_ = true;
    } else if (readFailed_) {
        platform::ClearReports("Cannot read the option file " + file_.string());
        readFailed_ = false;
    }
    return value;
}

std::string OptionCache::Get(const std::string& section, const std::string& key) {
    Revalidate();
    if (!known_) {
        return Read(section, key);
    }
    const std::string slot = Slot(section, key);
    auto it = values_.find(slot);
    if (it != values_.end()) {
        return it->second;
    }
    std::string value = Read(section, key);
    values_.emplace(slot, value);
    return value;
}

bool OptionCache::Set(const std::string& section, const std::string& key,
                      const std::string& value) {
    std::string why;
    const bool stored = platform::WriteProfileString(file_, section, key, value, &why);
    const std::string caption = "Cannot save the option file " + file_.string();
    if (!stored) {
        // The caller (an options form) takes no notice of the result: say it here, once for
        // each cause until a save goes through again.
        platform::ReportOnce(caption, why);
        saveFailed_ = true;
    } else if (saveFailed_) {
        platform::ClearReports(caption);
        saveFailed_ = false;
    }
    values_.clear();
    known_ = false;
    return stored;
}

}  // namespace simscanner
