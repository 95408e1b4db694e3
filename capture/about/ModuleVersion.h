#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "about/VersionBlock.h"

// The version data of a program file. A program carries its version block in an ELF section of
// its own, put there when it is built; these functions find that section and read it. The
// file is outside input: every offset and size in it is checked before it is used.
namespace version {

// The name of the section that holds a program's version block.
inline constexpr const char* kVersionSectionName = ".versioninfo";
// A version block's length is a 16-bit number; its section may be padded beyond it, but a
// section larger than this holds no version block.
inline constexpr std::size_t kMaxVersionSectionSize = std::size_t{1} << 20;

// The file of the running program ("" when it cannot be found).
std::string OwnProgramFile();

// The size of the version data of `file`, 0 when it has none or is not a program file of
// this machine's kind.
std::size_t GetFileVersionInfoSize(const std::string& file);
// Reads the version data of `file` into `data` (exactly `size` bytes, as returned above).
bool GetFileVersionInfo(const std::string& file, std::size_t size, std::vector<std::uint8_t>& data);

// The about box's reader of one program's version data: the fixed record and the first
// translation, with the string values looked up in that translation's table.
class VersionReader {
public:
    // Loads the version data of `file`. False (and unloaded) when the file has none, it cannot
    // be read, or its fixed record does not carry the signature.
    bool Load(const std::string& file);
    bool LoadOwnProgram() { return Load(OwnProgramFile()); }
    void Free();

    bool IsLoaded() const { return loaded_; }
    const FixedFileInfo& Fixed() const { return fixed_; }
    Translation CurrentTranslation() const { return translation_; }

    // The string value `name` of the translation's table; empty when there is no version data
    // or no such value.
    std::string GetValue(const std::string& name) const;

private:
    std::vector<std::uint8_t> data_;
    FixedFileInfo fixed_{};
    // Without a translation table, texts are looked up as US English in code page 1252.
    Translation translation_{0x0409, 1252};
    bool loaded_ = false;
};

}  // namespace version
