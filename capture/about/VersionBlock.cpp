/*
 * Writes and reads version blocks. Each node is three little-endian 16-bit words (length, value
 * length, type), then a zero-terminated UTF-16 key, the value and the child nodes, with each part
 * padded to 4 bytes. Writer appends a node with Open and patches its length with Close once its
 * children follow, so nodes are closed innermost first. Reading trusts no length: ReadNode bounds
 * each node by its parent's end, and FindChild steps over siblings by their aligned lengths.
 * QueryValue follows a backslash path from the root and returns a span into the caller's buffer.
 */
#include "about/VersionBlock.h"

#include <algorithm>

namespace version {

namespace {

constexpr std::size_t kHeaderSize = 6;  // length, value length, type

std::uint16_t Read16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t Read32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

constexpr std::size_t Align4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// ---- Writing ----

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c0 = static_cast<std::uint8_t>(utf8[i]);
        // The code point starts as U+FFFD and the step is one byte. A stray continuation byte, or
        // a lead byte cut off at the end of input, therefore becomes one replacement character.
        std::uint32_t cp = 0xFFFD;
        std::size_t n = 1;
        if (c0 < 0x80) {
            cp = c0;
        } else if ((c0 & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            cp = ((c0 & 0x1Fu) << 6) | (static_cast<std::uint8_t>(utf8[i + 1]) & 0x3Fu);
            n = 2;
        } else if ((c0 & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
            cp = ((c0 & 0x0Fu) << 12) | ((static_cast<std::uint8_t>(utf8[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<std::uint8_t>(utf8[i + 2]) & 0x3Fu);
            n = 3;
        } else if ((c0 & 0xF8) == 0xF0 && i + 3 < utf8.size()) {
            cp = ((c0 & 0x07u) << 18) | ((static_cast<std::uint8_t>(utf8[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<std::uint8_t>(utf8[i + 2]) & 0x3Fu) << 6) |
                 (static_cast<std::uint8_t>(utf8[i + 3]) & 0x3Fu);
            n = 4;
        }
        // Code points beyond 16 bits become a surrogate pair. U+1F600 minus 0x10000 is 0xF600,
        // which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            // A four-byte lead can produce values past U+10FFFF; these become U+FFFD.
            out += static_cast<char16_t>(cp > 0xFFFF ? 0xFFFD : cp);
        }
        i += n;
    }
    return out;
}

class Writer {
public:
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

    // Opens a node; returns its start. Its length is patched by Close.
    std::size_t Open(std::string_view key, std::span<const std::uint8_t> value,
                     std::uint16_t valueLength, bool isText) {
        // The length word is written as 0 here and overwritten by Close; start is the node's
        // offset in bytes_.
        const std::size_t start = bytes_.size();
        Put16(0);
        // valueLength is stored as given. BuildVersionBlock passes UTF-16 units (terminator
        // included) for texts and bytes for binary values, which is how ReadNode scales it back.
        Put16(valueLength);
        Put16(isText ? 1 : 0);
        for (const char16_t c : ToUtf16(key)) {
            Put16(static_cast<std::uint16_t>(c));
        }
        Put16(0);
        // The padding after the key's terminator puts the value on a 4-byte boundary. The padding
        // after the value does the same for the children.
        Pad();
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        Pad();
        return start;
    }

    // Sets the node's length: its value and children, up to here.
    void Close(std::size_t start) {
        // The length spans from the node's start to the current end, including its children and
        // trailing padding. A node larger than 65535 bytes is stored as 0xFFFF.
        const std::size_t length = std::min<std::size_t>(bytes_.size() - start, 0xFFFF);
        bytes_[start] = static_cast<std::uint8_t>(length & 0xFF);
        bytes_[start + 1] = static_cast<std::uint8_t>(length >> 8);
    }

    void Put16(std::uint16_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void Put32(std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes_.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
        }
    }
    void Pad() {
        while (bytes_.size() % 4 != 0) {
            bytes_.push_back(0);
        }
    }

private:
    std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> FixedBytes(const FixedFileInfo& f) {
    std::vector<std::uint8_t> out;
    for (const std::uint32_t v :
         {f.signature, f.structVersion, f.fileVersionMS, f.fileVersionLS, f.productVersionMS,
          f.productVersionLS, f.fileFlagsMask, f.fileFlags, f.fileOS, f.fileType, f.fileSubtype,
          f.fileDateMS, f.fileDateLS}) {
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
        }
    }
    return out;
}

// Four lowercase hex digits per part, most significant first. Language 0x0407 with code page
// 0x04B0 gives "040704b0".
std::string TableName(Translation t) {
    static const char* const kHex = "0123456789abcdef";
    std::string name;
    for (const std::uint16_t part : {t.language, t.codePage}) {
        for (int shift = 12; shift >= 0; shift -= 4) {
            name += kHex[(part >> shift) & 0xF];
        }
    }
    return name;
}

// ---- Reading ----

struct Node {
    std::size_t start = 0;
    std::size_t end = 0;  // start + length, within the parent
    std::size_t valueStart = 0;
    std::size_t valueSize = 0;
    std::size_t childrenStart = 0;
    bool isText = false;
    std::u16string key;
};

// Reads the node at `start`, which must end by `limit`.
std::optional<Node> ReadNode(std::span<const std::uint8_t> b, std::size_t start,
                             std::size_t limit) {
    // limit > b.size() keeps every Read16 below inside the span; fewer than 6 bytes before the
    // limit leave no room for a header.
    if (start > limit || limit - start < kHeaderSize || limit > b.size()) {
        return std::nullopt;
    }
    Node node;
    node.start = start;
    const std::size_t length = Read16(b, start);
    // A node must be at least its header and must fit within its parent's limit, so node.end never
    // passes the parent's end.
    if (length < kHeaderSize || length > limit - start) {
        return std::nullopt;
    }
    node.end = start + length;
    const std::size_t valueLength = Read16(b, start + 2);
    const std::uint16_t type = Read16(b, start + 4);
    if (type > 1) {
        return std::nullopt;
    }
    node.isText = type == 1;
    std::size_t at = start + kHeaderSize;
    for (;;) {
        // Each key unit is read only while two bytes remain before the node's end. A key without
        // its zero therefore fails here instead of running past the node.
        if (node.end - at < 2) {
            return std::nullopt;  // a name without its end mark
        }
        const std::uint16_t c = Read16(b, at);
        at += 2;
        if (c == 0) {
            break;
        }
        node.key += static_cast<char16_t>(c);
    }
    // Alignment is measured from the node's start. A key that fills the node leaves valueStart
    // clamped to end, with room only for an empty value.
    at = start + Align4(at - start);
    node.valueStart = std::min(at, node.end);
    // Text lengths count UTF-16 units, so a stored 5 means 10 bytes; binary lengths are already
    // bytes.
    node.valueSize = node.isText ? valueLength * std::size_t{2} : valueLength;
    if (node.valueSize > node.end - node.valueStart) {
        return std::nullopt;
    }
    // Children start after the value padded to 4 bytes. Clamping to end gives an empty child range
    // when that padding would run past the node.
    node.childrenStart =
        std::min(start + Align4(node.valueStart + node.valueSize - start), node.end);
    return node;
}

// Only ASCII letters are folded. Every other UTF-16 unit is compared with the name's byte taken as
// a value from 0 to 255.
bool KeyEquals(const std::u16string& key, std::string_view name) {
    if (key.size() != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        char16_t a = key[i];
        auto c = static_cast<unsigned char>(name[i]);
        if (a >= u'A' && a <= u'Z') {
            a = static_cast<char16_t>(a - u'A' + u'a');
        }
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<unsigned char>(c - 'A' + 'a');
        }
        if (a != c) {
            return false;
        }
    }
    return true;
}

std::optional<Node> FindChild(std::span<const std::uint8_t> b, const Node& parent,
                              std::string_view name) {
    std::size_t at = parent.childrenStart;
    // The walk stops at the parent's end, or when fewer than 6 trailing bytes remain, as padding
    // can leave. A damaged child ends the search with nothing.
    while (at < parent.end && parent.end - at >= kHeaderSize) {
        const auto child = ReadNode(b, at, parent.end);
        if (!child) {
            return std::nullopt;
        }
        if (KeyEquals(child->key, name)) {
            return child;
        }
        // The next sibling starts at the 4-byte boundary after this child's end. A child of length
        // 22 at offset 40 puts the next one at 64.
        at = child->start + Align4(child->end - child->start);
    }
    return std::nullopt;
}

}  // namespace

// The 13 words are read at offsets 0, 4, …, 48 in the order FixedBytes writes them. The span's
// fixed extent guarantees all 52 bytes are present.
FixedFileInfo FixedFileInfo::FromBytes(std::span<const std::uint8_t, kFixedRecordSize> bytes) {
    FixedFileInfo f;
    std::uint32_t* const fields[] = {&f.signature,     &f.structVersion,    &f.fileVersionMS,
                                     &f.fileVersionLS, &f.productVersionMS, &f.productVersionLS,
                                     &f.fileFlagsMask, &f.fileFlags,        &f.fileOS,
                                     &f.fileType,      &f.fileSubtype,      &f.fileDateMS,
                                     &f.fileDateLS};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        *fields[i] = Read32(bytes, i * 4);
    }
    return f;
}

std::vector<std::uint8_t> BuildVersionBlock(const VersionBlockContent& content) {
    Writer w;
    const auto fixed = FixedBytes(content.fixed);
    const std::size_t root =
        w.Open("VS_VERSION_INFO", fixed, static_cast<std::uint16_t>(fixed.size()), false);

    // StringFileInfo and its table are text nodes with empty values that only hold children. Their
    // lengths are patched after every string has been written.
    const std::size_t stringInfo = w.Open("StringFileInfo", {}, 0, true);
    const std::size_t table = w.Open(TableName(content.translation), {}, 0, true);
    for (const auto& [name, text] : content.strings) {
        std::vector<std::uint8_t> value;
        const std::u16string utf16 = ToUtf16(text);
        for (const char16_t c : utf16) {
            value.push_back(static_cast<std::uint8_t>(c & 0xFF));
            value.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        // The zero terminator is stored in the value and counted in its length, hence utf16.size()
        // + 1. QueryValue later cuts the text at it.
        value.push_back(0);
        value.push_back(0);
        const std::size_t s =
            w.Open(name, value, static_cast<std::uint16_t>(utf16.size() + 1), true);
        // Each string is closed at once. Its table and StringFileInfo are closed after the loop,
        // innermost first, so each parent's length covers its children.
        w.Close(s);
    }
    w.Close(table);
    w.Close(stringInfo);

    if (content.withTranslation) {
        const std::size_t varInfo = w.Open("VarFileInfo", {}, 0, true);
        // The list entry is the language and then the code page, each a little-endian 16-bit word.
        // VersionReader::Load reads them back from bytes 0 to 3.
        const std::uint8_t pair[4] = {
            static_cast<std::uint8_t>(content.translation.language & 0xFF),
            static_cast<std::uint8_t>(content.translation.language >> 8),
            static_cast<std::uint8_t>(content.translation.codePage & 0xFF),
            static_cast<std::uint8_t>(content.translation.codePage >> 8)};
        const std::size_t var = w.Open("Translation", pair, 4, false);
        w.Close(var);
        w.Close(varInfo);
    }
    // The root is closed last so its length spans the whole block, which BlockLength relies on to
    // trim section padding.
    w.Close(root);
    return std::move(w.Bytes());
}

std::optional<BlockValue> QueryValue(std::span<const std::uint8_t> block,
                                     std::string_view subBlock) {
    // The root may be shorter than the span but must fit inside it.
    auto node = ReadNode(block, 0, block.size());
    if (!node) {
        return std::nullopt;
    }
    std::size_t at = 0;
    while (at < subBlock.size()) {
        // Leading, repeated and trailing backslashes are skipped, so "\" and "" both name the root
        // and "\A\\B" finds the same node as "\A\B".
        while (at < subBlock.size() && subBlock[at] == '\\') {
            ++at;
        }
        if (at == subBlock.size()) {
            break;
        }
        const std::size_t next = std::min(subBlock.find('\\', at), subBlock.size());
        node = FindChild(block, *node, subBlock.substr(at, next - at));
        if (!node) {
            return std::nullopt;
        }
        at = next;
    }
    BlockValue value;
    value.isText = node->isText;
    // The span points into `block`, so the value stays valid only as long as the caller's buffer
    // does.
    value.bytes = block.subspan(node->valueStart, node->valueSize);
    if (value.isText) {
        // A text ends at its first end mark, if the value holds one.
        for (std::size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
            if (value.bytes[i] == 0 && value.bytes[i + 1] == 0) {
                value.bytes = value.bytes.first(i);
                break;
            }
        }
    }
    return value;
}

std::string TextOf(const BlockValue& value) {
    std::string out;
    const auto put = [&out](std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    const auto& b = value.bytes;
    const std::size_t units = b.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = Read16(b, i * 2);
        // A high surrogate followed by a low one is combined: 0xD83D, 0xDE00 give 0x10000 + (0x3D
        // << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t low = Read16(b, (i + 1) * 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // An unpaired surrogate of either kind becomes U+FFFD. After a high surrogate with no low
        // partner, the next unit is still read on its own.
        put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return out;
}

}  // namespace version
