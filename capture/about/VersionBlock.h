#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A program's version block: a tree of named nodes, each holding a binary or a text value,
// laid out as the resource compiler lays out a version resource (16-bit lengths, UTF-16 names
// and texts, 32-bit alignment). The root holds the fixed version record; below it,
// "StringFileInfo" holds one table of named texts per language and code page, and
// "VarFileInfo" holds the "Translation" list.
namespace version {

inline constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
inline constexpr std::size_t kFixedRecordSize = 52;

// The fixed version record (13 little-endian 32-bit words).
struct FixedFileInfo {
    std::uint32_t signature = kFixedSignature;
    std::uint32_t structVersion = 0x00010000;
    std::uint32_t fileVersionMS = 0;
    std::uint32_t fileVersionLS = 0;
    std::uint32_t productVersionMS = 0;
    std::uint32_t productVersionLS = 0;
    std::uint32_t fileFlagsMask = 0x3F;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = 0;
    std::uint32_t fileType = 1;  // an application
    std::uint32_t fileSubtype = 0;
    std::uint32_t fileDateMS = 0;
    std::uint32_t fileDateLS = 0;

    static FixedFileInfo FromBytes(std::span<const std::uint8_t, kFixedRecordSize> bytes);
};

struct Translation {
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;
};

// What a version block says; the writer lays it out.
struct VersionBlockContent {
    FixedFileInfo fixed;
    Translation translation{0x0409, 1252};
    bool withTranslation = true;
    // Named texts of the one string table, in order.
    std::vector<std::pair<std::string, std::string>> strings;
};

// Lays the content out as a version block. Texts are given in UTF-8.
std::vector<std::uint8_t> BuildVersionBlock(const VersionBlockContent& content);

// A value found in a block.
struct BlockValue {
    std::span<const std::uint8_t> bytes;  // a text's bytes are UTF-16LE, without the end mark
    bool isText = false;
};

// Looks up a sub-block such as "\", "\VarFileInfo\Translation" or
// "\StringFileInfo\040904e4\CompanyName". Names match without regard to case. Nothing is found
// in a block that is damaged along the path; nothing outside `block` is ever read.
std::optional<BlockValue> QueryValue(std::span<const std::uint8_t> block,
                                     std::string_view subBlock);

// A text value as UTF-8 (ill-formed UTF-16 becomes U+FFFD).
std::string TextOf(const BlockValue& value);

}  // namespace version
