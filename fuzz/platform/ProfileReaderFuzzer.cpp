// Profile files are edited by hand and shared by every user of the machine: any bytes at all.
// The input's first line names a section and a key to look up; the rest is the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/ProfileFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A folder of its own, removed again when the fuzzer ends.
    struct TempFolder {
        TempFolder() {
            char pattern[] = "/tmp/profilefuzzXXXXXX";
            if (::mkdtemp(pattern) == nullptr) {
                __builtin_trap();
            }
            path = pattern;
        }
        ~TempFolder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    };
    static const TempFolder temp;
    const std::filesystem::path& folder = temp.path;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string_view names = input.substr(0, lineEnd == std::string_view::npos ? 0 : lineEnd);
    const std::string_view contents =
        lineEnd == std::string_view::npos ? input : input.substr(lineEnd + 1);
    const std::size_t split = names.find('|');
    const std::string section(names.substr(0, split));
    const std::string key(split == std::string_view::npos ? std::string_view("Key")
                                                          : names.substr(split + 1));

    const auto file = folder / "fuzz.ini";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(contents.data(), static_cast<std::streamsize>(contents.size()));
    const std::string value = platform::GetProfileString(file, section, key, "default");
    if (value.size() > platform::kProfileValueMax && value != "default") {
        __builtin_trap();
    }
    static_cast<void>(platform::GetProfileInt(file, section, key, 7));
    static_cast<void>(platform::GetProfileString(file, "LogFile", "AccessType", "Dynamic"));
    // Whatever the writer accepts must read back as written, whatever else the file holds.
    if (platform::WriteProfileString(file, section, key, "written") &&
        platform::GetProfileString(file, section, key, "") != "written") {
        __builtin_trap();
    }
    return 0;
}
