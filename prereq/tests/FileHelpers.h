#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/FileBytes.h"

// Small file helpers shared by the prerequisite step's tests.
namespace prereq_test {

inline void WriteFile(const std::filesystem::path& path, const std::string& content,
                      mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

// Permission bits of `path` (not following a link), or -1 when it is not there.
inline int ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

// Bytes that differ from position to position, so a misplaced chunk shows.
inline std::string Pattern(std::size_t size, unsigned seed = 1) {
    std::string data(size, '\0');
    unsigned state = seed;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return data;
}

}  // namespace prereq_test
