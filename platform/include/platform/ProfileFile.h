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
//  - a section line is '[', the name and ']' (blanks around them allowed, the rest of the line
//    ignored); a line that opens with '[' and never closes it is neither a section nor a key;
//  - lines whose first non-blank character is ';' are comments; CR LF and LF both end a line, and
//    so does a CR that ends the file;
//  - a write creates the file, the section or the key as needed and keeps everything else of the
//    file as it was (comments, order, the file's line-end style); the new content replaces the old
//    file atomically (temporary file + rename), so no reader ever sees half a file. Writes into
//    one folder are serialised between processes; a write that cannot get the folder's lock
//    within a second fails rather than wait for it;
//  - a file is read or replaced only when it passes the checks of SharedFolder.h (a regular file
//    with one name, whose owner and group fit its folder, never through a link): anything else in
//    its place reads as a missing file and is never written through or replaced;
//  - a replaced file keeps its permissions, less any set-id bits.
// The folder of the file is never created here.
namespace platform {

inline constexpr std::size_t kProfileValueMax = 255;

// `why`, when given, is empty unless the file is there and cannot be read: refused (SharedFolder.h)
// or failed, and then says why.
std::string GetProfileString(const std::filesystem::path& file, std::string_view section,
                             std::string_view key, std::string_view defaultValue,
                             std::string* why = nullptr);

// Leading decimal digits of the value (after an optional sign); 0 when it has none; the default
// when the value is absent or empty.
int GetProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  int defaultValue);

// Returns false (and leaves the file untouched) when the file cannot be written, or when a name or
// the value holds a line break, a section name holds ']', or a key name holds '=', is empty or
// starts with ';' or '[': such text could not be read back as written and would let the caller's
// input add entries. Names are stored and looked up without surrounding blanks. errno tells why
// a write failed (EINVAL for such text, EPERM for a refused file) and *why, when given, says it
// as a text. A file created in a shared folder (SharedFolder.h) is readable and writable by the
// folder's group.
bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value, std::string* why = nullptr);

}  // namespace platform
