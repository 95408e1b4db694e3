// The version block: its layout and lookup, and reading it back from a real program file,
// intact and damaged. This test program carries a block of its own.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "about/ModuleVersion.h"
#include "about/VersionBlock.h"
#include "testsupport/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Holds fixed product version words and five strings. One value is empty and one is non-ASCII
// text, so lookups must return both exactly as written.
version::VersionBlockContent SampleContent() {
    version::VersionBlockContent c;
    c.fixed.productVersionMS = 0x00020003;
    c.fixed.productVersionLS = 0x00040005;
    c.strings = {{"CompanyName", "Corvellan"},
                 {"ProductName", "Zelvar Flex"},
                 {"ProductVersion", "2, 3, 4, 5"},
                 {"LegalCopyright", "\xC2\xA9 Caf\xC3\xA9 \xF0\x9F\x93\x84"},
                 {"Empty", ""}};
    return c;
}

// Turns a lookup into its text, or into "(none)" when QueryValue finds nothing. This keeps an
// absent value apart from the empty value "" in the case table below.
std::string Text(const Bytes& block, const std::string& path) {
    const auto value = version::QueryValue(block, path);
    return value ? version::TextOf(*value) : "(none)";
}

// Builds a block from SampleContent and queries it by path. Names and table ids match whatever
// their case. A different table id, a name that is only a prefix ("Company" against
// "CompanyName"), or an unknown top level finds nothing.
TEST(VersionBlock, LookupFindsEveryValueWrittenIgnoringCaseOfNames) {
    const Bytes block = version::BuildVersionBlock(SampleContent());
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"\\StringFileInfo\\040904e4\\CompanyName", "Corvellan"},
        {"\\StringFileInfo\\040904e4\\ProductVersion", "2, 3, 4, 5"},
        {"\\stringfileinfo\\040904E4\\PRODUCTNAME", "Zelvar Flex"},
        {"\\StringFileInfo\\040904e4\\LegalCopyright", "\xC2\xA9 Caf\xC3\xA9 \xF0\x9F\x93\x84"},
        {"\\StringFileInfo\\040904e4\\Empty", ""},
        {"\\StringFileInfo\\040904e4\\Missing", "(none)"},
        {"\\StringFileInfo\\040704b0\\CompanyName", "(none)"},
        {"\\StringFileInfo\\040904e4\\Company", "(none)"},
        {"\\Nothing\\Here", "(none)"},
    };
    for (const auto& c : cases) {
        // The streamed path names the failing row of the table.
        EXPECT_EQ(Text(block, c.path), c.text) << c.path;
    }

    // The path "\\" alone gives the fixed record. The size assertion stops the test before the
    // record is decoded from a value of the wrong size.
    const auto root = version::QueryValue(block, "\\");
    ASSERT_TRUE(root);
    ASSERT_EQ(root->bytes.size(), version::kFixedRecordSize);
    const auto fixed = version::FixedFileInfo::FromBytes(root->bytes.first<52>());
    EXPECT_EQ(fixed.signature, version::kFixedSignature);
    EXPECT_EQ(fixed.productVersionMS, 0x00020003u);
    EXPECT_EQ(fixed.productVersionLS, 0x00040005u);

    // The translation value must come back as exactly the four bytes the builder wrote.
    const auto translation = version::QueryValue(block, "\\VarFileInfo\\Translation");
    ASSERT_TRUE(translation);
    EXPECT_EQ(Bytes(translation->bytes.begin(), translation->bytes.end()),
              (Bytes{0x09, 0x04, 0xE4, 0x04}));
}

// Feeds QueryValue every truncation and every single-byte overwrite of a good block. That is
// good.size() + 1 prefixes and 5 × good.size() damaged copies. Any value found must be empty or
// lie wholly inside the buffer being read, and TextOf must run over it.
TEST(VersionBlock, DamagedBlocksNeverLeadOutsideThemselves) {
    const Bytes good = version::BuildVersionBlock(SampleContent());
    const char* const paths[] = {"\\", "\\VarFileInfo\\Translation",
                                 "\\StringFileInfo\\040904e4\\CompanyName",
                                 "\\StringFileInfo\\040904e4\\LegalCopyright"};
    const auto check = [&](const Bytes& block) {
        for (const char* path : paths) {
            if (const auto value = version::QueryValue(block, path)) {
                // The range is checked against this buffer's own storage. Each prefix or damaged
                // copy is a separate vector, so a pointer into good would fail too.
                ASSERT_TRUE(value->bytes.empty() || (value->bytes.data() >= block.data() &&
                                                     value->bytes.data() + value->bytes.size() <=
                                                         block.data() + block.size()))
                    << path;
                // Called only to run text decoding over damaged bytes; the result is not checked.
                version::TextOf(*value);
            }
        }
    };
    // Every prefix, read from a buffer of exactly that size.
    for (std::size_t n = 0; n <= good.size(); ++n) {
        // Each prefix gets a vector of exactly n bytes, so the buffer ends where the prefix does.
        // n = 0 tests an empty block.
        check(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    // Every byte replaced in turn by values that break lengths, types and names.
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (const int v : {0x00, 0x01, 0x05, 0x7F, 0xFF}) {
            // Each damage starts from a fresh copy, so exactly one byte differs from the good
            // block.
            Bytes damaged = good;
            damaged[i] = static_cast<std::uint8_t>(v);
            check(damaged);
        }
    }
}

// ---- Program files ----

Bytes ReadAll(const std::filesystem::path& path) {
    // Binary mode keeps the bytes unchanged. The iterators read from the current position to the
    // end of the stream.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// trunc replaces any earlier content, so reusing one path leaves nothing of the previous copy
// behind.
void WriteAll(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// memcpy allows offsets that are not aligned for T. There is no bounds check, so at + sizeof(T)
// must not exceed b.size().
template <class T>
T Get(const Bytes& b, std::size_t at) {
    T value;
    std::memcpy(&value, b.data() + at, sizeof value);
    return value;
}

// Same rule as Get: at + sizeof(T) must lie within b.
template <class T>
void Put(Bytes& b, std::size_t at, const T& value) {
    std::memcpy(b.data() + at, &value, sizeof value);
}

// Where the version section's header lies in an intact copy of this program.
struct SectionAt {
    // Stays 0 when no section matches; the tests assert it is nonzero before using it.
    std::size_t headerOffset = 0;
    std::size_t nameOffset = 0;  // of its name in the file
};

// Reads the ELF header, finds the header of the section-name string table through e_shstrndx, and
// walks every section header comparing its name. It returns the first match, or an all-zero
// SectionAt. It checks no bounds, so it must only be given an intact copy of this 64-bit program.
SectionAt FindVersionSectionHeader(const Bytes& elf) {
    const auto header = Get<Elf64_Ehdr>(elf, 0);
    // The name table's header lies e_shstrndx entries into the header table. For example, index 30
    // with 64-byte Elf64_Shdr entries gives e_shoff + 1920.
    const auto names =
        Get<Elf64_Shdr>(elf, header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr));
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const std::size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
        const auto section = Get<Elf64_Shdr>(elf, at);
        // sh_name is an offset into the name table's data, which starts at that table's sh_offset.
        const char* name =
            reinterpret_cast<const char*>(elf.data() + names.sh_offset + section.sh_name);
        if (std::strcmp(name, version::kVersionSectionName) == 0) {
            // nameOffset is kept so that a later case can change one letter of the name in place.
            return {at, names.sh_offset + section.sh_name};
        }
    }
    return {};
}

// Loads the running test program's own block and reads back the values given for it. An unknown
// name gives "", and after Free the reader reports not loaded and every lookup gives "".
TEST(ProgramVersion, ThisProgramCarriesItsBlock) {
    version::VersionReader reader;
    ASSERT_TRUE(reader.LoadOwnProgram());
    EXPECT_EQ(reader.GetValue("CompanyName"), TEST_COMPANY);
    EXPECT_EQ(reader.GetValue("ProductName"), TEST_PRODUCT);
    EXPECT_EQ(reader.GetValue("ProductVersion"), "1, 0, 0, 1");
    EXPECT_EQ(reader.GetValue("LegalCopyright"), TEST_COPYRIGHT);
    EXPECT_EQ(reader.GetValue("NoSuchValue"), "");
    EXPECT_EQ(reader.Fixed().productVersionMS, 0x00010000u);
    EXPECT_EQ(reader.Fixed().productVersionLS, 0x00000001u);
    EXPECT_EQ(reader.CurrentTranslation().language, 0x0409);
    EXPECT_EQ(reader.CurrentTranslation().codePage, 1252);
    reader.Free();
    EXPECT_FALSE(reader.IsLoaded());
    EXPECT_EQ(reader.GetValue("CompanyName"), "");
}

// Each case damages one copy of this program, writes it to the same path and loads it with a fresh
// reader. Only the intact copy may load. A failed load must also leave GetValue returning "".
TEST(ProgramVersion, DamagedProgramFilesHaveNoVersionData) {
    const TempFolder folder;
    const Bytes intact = ReadAll(version::OwnProgramFile());
    ASSERT_GT(intact.size(), sizeof(Elf64_Ehdr));
    const SectionAt at = FindVersionSectionHeader(intact);
    ASSERT_NE(at.headerOffset, 0u);
    // Read once from the intact bytes; the lambdas below use its offsets to aim their damage.
    const auto header = Get<Elf64_Ehdr>(intact, 0);

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool loads;
    };
    // Cases are tried in order from one intact source, so each applies exactly one kind of damage.
    const std::vector<Case> cases = {
        {"intact copy", [](Bytes&) {}, true},
        {"cut before the section headers",
         [&](Bytes& b) { b.resize(header.e_shoff + sizeof(Elf64_Shdr) / 2); }, false},
        {"cut to the header", [](Bytes& b) { b.resize(sizeof(Elf64_Ehdr)); }, false},
        {"cut inside the header", [](Bytes& b) { b.resize(20); }, false},
        {"empty", [](Bytes& b) { b.clear(); }, false},
        {"not ELF", [](Bytes& b) { b[1] = 'X'; }, false},
        {"32-bit class", [](Bytes& b) { b[EI_CLASS] = ELFCLASS32; }, false},
        {"big-endian", [](Bytes& b) { b[EI_DATA] = ELFDATA2MSB; }, false},
        {"section headers beyond the end",
         [](Bytes& b) { Put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), ~Elf64_Off{0} - 8); },
         false},
        {"section count beyond the end",
         [](Bytes& b) { Put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), 0xFF00); }, false},
        {"name table index out of range",
         [&](Bytes& b) {
             Put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shstrndx),
                             static_cast<Elf64_Half>(header.e_shnum + 3));
         },
         false},
        {"section data beyond the end",
         [&](Bytes& b) {
             // The section's data now starts 4 bytes before the end of the file.
             Put<Elf64_Off>(b, at.headerOffset + offsetof(Elf64_Shdr, sh_offset),
                            static_cast<Elf64_Off>(b.size()) - 4);
         },
         false},
        {"section size wraps around",
         [&](Bytes& b) {
             // An all-ones size makes offset plus size wrap around.
             Put<Elf64_Xword>(b, at.headerOffset + offsetof(Elf64_Shdr, sh_size), ~Elf64_Xword{0});
         },
         false},
        {"section name offset out of range",
         [&](Bytes& b) {
             Put<Elf64_Word>(b, at.headerOffset + offsetof(Elf64_Shdr, sh_name), 0xFFFFFFF0u);
         },
         false},
        {"no version section", [&](Bytes& b) { b[at.nameOffset + 1] = 'X'; }, false},
        {"fixed record without its signature",
         [&](Bytes& b) {
             const auto s = Get<Elf64_Shdr>(b, at.headerOffset);
             // The record follows the 6-byte header, the name "VS_VERSION_INFO" and padding.
             const std::size_t record = s.sh_offset + 40;
             ASSERT_EQ(Get<std::uint32_t>(b, record), version::kFixedSignature);
             // The record keeps its place but no longer starts with the signature word asserted
             // just above.
             Put<std::uint32_t>(b, record, 0xFEEF04BCu);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes copy = intact;
        c.damage(copy);
        // Every case reuses one path; WriteAll truncates it first.
        const auto path = folder.Path() / "program";
        WriteAll(path, copy);
        version::VersionReader reader;
        EXPECT_EQ(reader.Load(path.string()), c.loads);
        EXPECT_EQ(reader.GetValue("CompanyName"), c.loads ? TEST_COMPANY : "");
    }

    version::VersionReader reader;
    EXPECT_FALSE(reader.Load((folder.Path() / "missing").string()));
    EXPECT_FALSE(reader.Load(folder.Path().string()));  // a folder
    EXPECT_FALSE(reader.Load(""));
    // A character device, not a program file, must report a block size of 0.
    EXPECT_EQ(version::GetFileVersionInfoSize("/dev/zero"), 0u);
}

// Builds a new block and copies it over the version section of a copy of this program. The reader
// must report the block's translation, or the default when there is none, and find CompanyName in
// the matching table.
TEST(ProgramVersion, TranslationPicksTheStringTable) {
    // A block whose only table is German/Unicode, named by its translation; and one without a
    // translation list, read as US English in code page 1252.
    const TempFolder folder;
    const Bytes intact = ReadAll(version::OwnProgramFile());
    const SectionAt at = FindVersionSectionHeader(intact);
    const auto section = Get<Elf64_Shdr>(intact, at.headerOffset);

    const struct {
        version::Translation translation;
        bool withTranslation;
        std::uint16_t language;
        std::uint16_t codePage;
    } cases[] = {{{0x0407, 0x04B0}, true, 0x0407, 0x04B0}, {{0x0409, 1252}, false, 0x0409, 1252}};
    for (const auto& c : cases) {
        version::VersionBlockContent content;
        content.translation = c.translation;
        content.withTranslation = c.withTranslation;
        content.strings = {{"CompanyName", "Tabelle"}};
        const Bytes block = version::BuildVersionBlock(content);
        // A larger block would overwrite whatever follows the section in the file.
        ASSERT_LE(block.size(), section.sh_size);
        Bytes copy = intact;
        // Any bytes after a shorter block keep the tail of the old block.
        std::copy(block.begin(), block.end(),
                  copy.begin() + static_cast<std::ptrdiff_t>(section.sh_offset));
        const auto path = folder.Path() / "program";
        WriteAll(path, copy);
        version::VersionReader reader;
        ASSERT_TRUE(reader.Load(path.string()));
        EXPECT_EQ(reader.CurrentTranslation().language, c.language);
        EXPECT_EQ(reader.CurrentTranslation().codePage, c.codePage);
        EXPECT_EQ(reader.GetValue("CompanyName"), "Tabelle");
    }
}

}  // namespace
