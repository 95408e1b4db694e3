/*
 * Gives each input a real path by writing it to an anonymous in-memory file reached through
 * /proc/self/fd. Set rewrites the same file from offset zero, so one object serves every run.
 */
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The fuzzer's bytes as a file with a path, kept in memory.
class FuzzFile {
public:
    FuzzFile() : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {}
    ~FuzzFile() { ::close(fd_); }
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    void Set(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
            __builtin_trap();
        }
        // write may take only part of the bytes; the loop goes on from where it stopped, and a
        // zero or failed write traps instead of spinning.
        while (size > 0) {
            const ssize_t written = ::write(fd_, data, size);
            if (written <= 0) {
                __builtin_trap();
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

private:
    int fd_;
};
