#include "PrivateTempFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace scentra {

PrivateTempFolder::PrivateTempFolder() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        error_ = ec.value();
        return;
    }
    std::string pattern = (base / "scentra-XXXXXX").string();
    // mkdtemp creates the folder with mode 0700 and a name nobody could have guessed.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    } else {
        error_ = errno;
    }
}

PrivateTempFolder::~PrivateTempFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

}  // namespace scentra
