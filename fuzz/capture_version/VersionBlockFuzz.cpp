// Looks up the values the about box reads, in a version block made of the input bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "about/VersionBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> block(data, size);
    // Each path is looked up on its own in the same block: the root, the translation table, and
    // four string values under one fixed language block, so a fault in one lookup cannot hide
    // behind another.
    for (const char* path :
         {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904e4\\CompanyName",
          "\\StringFileInfo\\040904e4\\ProductVersion", "\\StringFileInfo\\040904e4\\ProductName",
          "\\StringFileInfo\\040904e4\\LegalCopyright"}) {
        if (const auto value = version::QueryValue(block, path)) {
            // Text goes through TextOf; any other value is read as a fixed record only when it
            // holds at least kFixedRecordSize bytes, so first<>() never takes more than the value
            // has.
            if (value->isText) {
                (void)version::TextOf(*value);
            } else if (value->bytes.size() >= version::kFixedRecordSize) {
                (void)version::FixedFileInfo::FromBytes(
                    value->bytes.first<version::kFixedRecordSize>());
            }
        }
    }
    return 0;
}
