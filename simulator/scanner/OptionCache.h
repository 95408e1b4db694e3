#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <unordered_map>

namespace simscanner {

// Option values of one profile file, read through the platform profile functions and kept until
// the file changes (another identity, size or modification time), as a control keeps its option
// sets in memory. Changes made by other programs are seen at the next read. A file that cannot be
// read (refused: platform/SharedFolder.h) or saved is reported once per cause, a save failure
// again when it comes back after a save went through.
class OptionCache {
public:
    explicit OptionCache(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& File() const { return file_; }
    std::string Get(const std::string& section, const std::string& key);
    bool Set(const std::string& section, const std::string& key, const std::string& value);

private:
    void Revalidate();
    std::string Read(const std::string& section, const std::string& key);

    std::filesystem::path file_;
    std::unordered_map<std::string, std::string> values_;
    bool known_ = false;
    ino_t inode_ = 0;
    off_t size_ = 0;
    timespec modified_{};
    // Whether a read or a save may have failed since the last that went through (at first too:
    // another cache of this file in this process may have reported one).
    bool readFailed_ = true;
    bool saveFailed_ = true;
};

}  // namespace simscanner
