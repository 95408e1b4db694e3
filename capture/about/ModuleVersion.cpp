/*
 * Finds a program file's version block in an ELF section and reads it for the about box. File
 * wraps one read-only descriptor with positioned reads. FindVersionSection walks the ELF header
 * and section table, checks every offset and size against the file length, and returns where the
 * named section lies. The two GetFileVersionInfo functions each reopen the file and search again,
 * so the size passed to the second must still match the section. VersionReader::Load chains them,
 * trims the data to the block's own length and parses it with QueryValue.
 */
#include "about/ModuleVersion.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

namespace version {

namespace {

class File {
public:
    // O_CLOEXEC keeps the descriptor out of programs started by exec. A failed open leaves fd_
    // negative, which IsOpen and the destructor test.
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // The size of a regular file; 0 for anything else.
    std::uint64_t Size() const {
        struct stat st {};
        // A failed fstat, a pipe, device or directory, or a negative size all yield 0, so
        // FindVersionSection rejects the file at its first check.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
            return 0;
        }
        return static_cast<std::uint64_t>(st.st_size);
    }
    // Reads exactly `size` bytes at `offset`.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
        auto* out = static_cast<char*>(buffer);
        while (size > 0) {
            // pread takes an off_t, so an offset beyond that range is refused rather than turned
            // into a negative position.
            if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
                return false;
            }
            const ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero means the file ended before `size` bytes arrived. Like an error, it fails the
            // whole read, so callers get false and never a short read.
            if (n <= 0) {
                return false;
            }
            out += n;
            size -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

// The subtraction comes only after offset <= fileSize is known, so offset + size can never
// overflow. For example, offset 90, size 20 and fileSize 100 fail because 20 > 10.
bool Within(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

struct SectionPlace {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Finds the version section of an ELF file of this machine's class and byte order.
std::optional<SectionPlace> FindVersionSection(const File& file) {
    const std::uint64_t fileSize = file.Size();
    Elf64_Ehdr header{};
    if (fileSize < sizeof header || !file.ReadAt(0, &header, sizeof header)) {
        return std::nullopt;
    }
    // Only 64-bit little-endian ELF files whose section headers have exactly Elf64_Shdr's size are
    // accepted, so each entry can be read straight into that struct.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff == 0) {
        return std::nullopt;
    }
    const auto readSection = [&](std::uint64_t index, Elf64_Shdr& section) {
        // The at >= e_shoff test catches a product that wrapped around for a huge index, before
        // Within checks the file bounds.
        const std::uint64_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
        return at >= header.e_shoff && Within(at, sizeof(Elf64_Shdr), fileSize) &&
               file.ReadAt(at, &section, sizeof section);
    };

    // Many sections: the real count and the names' index are kept in section 0.
    std::uint64_t count = header.e_shnum;
    std::uint64_t namesIndex = header.e_shstrndx;
    if (count == 0 || namesIndex == SHN_XINDEX) {
        Elf64_Shdr first{};
        if (!readSection(0, first)) {
            return std::nullopt;
        }
        if (count == 0) {
            count = first.sh_size;
        }
        if (namesIndex == SHN_XINDEX) {
            namesIndex = first.sh_link;
        }
    }
    // The count is capped by how many headers fit between e_shoff and the end of the file, so a
    // forged count cannot drive the loop below. std::min stops the subtraction from wrapping when
    // e_shoff lies past the end. For example, fileSize 4096 and e_shoff 3968 allow 128 / 64 = 2
    // headers.
    if (count == 0 ||
        count > (fileSize - std::min(fileSize, header.e_shoff)) / sizeof(Elf64_Shdr) ||
        namesIndex >= count) {
        return std::nullopt;
    }

    Elf64_Shdr names{};
    if (!readSection(namesIndex, names) || names.sh_type != SHT_STRTAB ||
        !Within(names.sh_offset, names.sh_size, fileSize)) {
        return std::nullopt;
    }
    constexpr std::size_t kWantedLength = std::char_traits<char>::length(kVersionSectionName);
    // Index 0 is the null section. The first section that carries the wanted name decides the
    // result.
    for (std::uint64_t i = 1; i < count; ++i) {
        Elf64_Shdr section{};
        if (!readSection(i, section)) {
            return std::nullopt;
        }
        // Compare the name, with its end mark, inside the name table only.
        if (section.sh_name >= names.sh_size ||
            names.sh_size - section.sh_name < kWantedLength + 1) {
            continue;
        }
        std::array<char, kWantedLength + 1> name{};
        // This range lies inside the file: the name table passed Within, and the test above keeps
        // sh_name plus the read inside that table.
        if (!file.ReadAt(names.sh_offset + section.sh_name, name.data(), name.size())) {
            return std::nullopt;
        }
        if (std::memcmp(name.data(), kVersionSectionName, kWantedLength + 1) != 0) {
            continue;
        }
        // A matching section with no file contents, or one reaching outside the file, ends the
        // search; later sections of the same name are not tried.
        if (section.sh_type == SHT_NOBITS ||
            !Within(section.sh_offset, section.sh_size, fileSize)) {
            return std::nullopt;
        }
        return SectionPlace{section.sh_offset, section.sh_size};
    }
    return std::nullopt;
}

// The block's own length, when the section holds more (alignment) than the block.
std::size_t BlockLength(const std::vector<std::uint8_t>& data) {
    if (data.size() < 2) {
        return data.size();
    }
    // The first little-endian 16-bit word is the root node's length. Below the 6-byte header or
    // beyond the data, the whole section is kept. For example, a 1024-byte section starting 0x9C
    // 0x03 is cut to 924 bytes.
    const std::size_t length = static_cast<std::size_t>(data[0] | (data[1] << 8));
    return length >= 6 && length <= data.size() ? length : data.size();
}

}  // namespace

std::string OwnProgramFile() {
    std::array<char, 4096> path{};
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(path.data(), static_cast<std::size_t>(n));
}

std::size_t GetFileVersionInfoSize(const std::string& file) {
    const File f(file);
    if (!f.IsOpen()) {
        return 0;
    }
    const auto place = FindVersionSection(f);
    if (!place || place->size == 0 || place->size > kMaxVersionSectionSize) {
        return 0;
    }
    return static_cast<std::size_t>(place->size);
}

bool GetFileVersionInfo(const std::string& file, std::size_t size,
                        std::vector<std::uint8_t>& data) {
    const File f(file);
    if (!f.IsOpen()) {
        return false;
    }
    const auto place = FindVersionSection(f);
    if (!place || place->size != size) {
        return false;
    }
    data.assign(size, 0);
    return f.ReadAt(place->offset, data.data(), size);
}

bool VersionReader::Load(const std::string& file) {
    Free();
    if (file.empty()) {
        return false;
    }
    const std::size_t size = GetFileVersionInfoSize(file);
    if (size == 0 || !GetFileVersionInfo(file, size, data_)) {
        Free();
        return false;
    }
    // Section padding after the block is dropped, so later lookups parse exactly the block.
    data_.resize(BlockLength(data_));

    const auto root = QueryValue(data_, "\\");
    if (!root || root->bytes.size() < kFixedRecordSize) {
        Free();
        return false;
    }
    fixed_ = FixedFileInfo::FromBytes(root->bytes.first<kFixedRecordSize>());

    const auto translations = QueryValue(data_, "\\VarFileInfo\\Translation");
    // Only the first language and code-page pair is used. If the list is missing or shorter than 4
    // bytes, the defaults set by Free stay.
    if (translations && translations->bytes.size() >= 4) {
        const auto& b = translations->bytes;
        translation_.language = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        translation_.codePage = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
    }
    // Data that parses as a tree but has another signature in its fixed record is discarded.
    loaded_ = fixed_.signature == kFixedSignature;
    if (!loaded_) {
        Free();
    }
    return loaded_;
}

void VersionReader::Free() {
    data_.clear();
    data_.shrink_to_fit();
    fixed_ = {};
    translation_ = Translation{0x0409, 1252};
    loaded_ = false;
}

std::string VersionReader::GetValue(const std::string& name) const {
    if (!loaded_) {
        return {};
    }
    char table[10];
    // The table name is eight lowercase hex digits, language first. 0x0409 and 1252 (0x04e4) give
    // "040904e4". The buffer holds those eight plus the terminator.
    std::snprintf(table, sizeof table, "%04x%04x", translation_.language, translation_.codePage);
    const auto value = QueryValue(data_, std::string("\\StringFileInfo\\") + table + "\\" + name);
    if (!value || !value->isText) {
        return {};
    }
    return TextOf(*value);
}

}  // namespace version
