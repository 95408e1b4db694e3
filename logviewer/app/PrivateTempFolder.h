#pragma once

#include <filesystem>

namespace scentra {

// A folder of its own under the system's temporary folder, created with owner-only access (so
// no other user can plant or read files in it) and removed with its contents on destruction.
class PrivateTempFolder {
public:
    PrivateTempFolder();
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    bool Ok() const { return !path_.empty(); }
    // Why the folder could not be made (an errno value); 0 when it was.
    int Error() const { return error_; }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    int error_ = 0;
};

}  // namespace scentra
