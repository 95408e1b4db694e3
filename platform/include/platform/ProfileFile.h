#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// INI ("profile") files read and written the way the workstation's programs have always seen them:
//  - section and key names match without regard to case; the first match wins;
//  - blanks around names and values are trimmed and one pair of surrounding quotes (' or ") is
//    removed from a value;
//  - a value that is absent or empty reads as the caller's default;
//  - at most kProfileValueMax characters come back (the rest of a longer value is cut off);
//  - lines whose first non-blank character is ';' are comments; CR LF and LF both end a line;
//  - a write creates the file, the section or the key as needed and keeps everything else of the
//    file as it was (comments, order, the file's line-end style); the new content replaces the old
//    file atomically (temporary file + rename), so no reader ever sees half a file. Writes into
//    one folder are serialised between processes.
// The folder of the file is never created here.
namespace platform {

inline constexpr std::size_t kProfileValueMax = 255;

std::string GetProfileString(const std::filesystem::path& file, std::string_view section,
                             std::string_view key, std::string_view defaultValue);

// Leading decimal digits of the value (after an optional sign); 0 when it has none; the default
// when the value is absent or empty.
int GetProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  int defaultValue);

// Returns false (and leaves the file untouched) when the file cannot be written, or when a name or
// the value holds a line break, a section name holds ']', or a key name holds '=', is empty or
// starts with ';' or '[': such text could not be read back as written and would let the caller's
// input add entries. Names are stored and looked up without surrounding blanks. errno tells why
// a write failed (EINVAL for such text). A file created in a shared folder (SharedFolder.h) is
// readable and writable by the folder's group.
bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);

}  // namespace platform
