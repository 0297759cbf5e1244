#pragma once
// The profile (INI) file rules: one parse of a file's bytes that answers lookups of
// sections and keys, and the edit that sets one key in the bytes. Pure functions of bytes
// and a code page; no file is touched here.
//
// The rules: lines end in CR LF, LF or CR. A line whose first non-blank byte is "[" and
// that has a "]" is a section line; the name is what lies between the "[" and the last
// "]" (under Shift_JIS a "]" that is a trail byte does not count), blanks trimmed. Any
// other line holding "=" is a key line: the key is the text before the first "=", the
// value the text after it, blanks trimmed and then one pair of enclosing quotes dropped.
// Lines before the first section line belong to a section with the empty name. Under
// UTF-8 a byte-order mark at the start is skipped by reads and kept by edits. Names
// compare as FoldUpper folds them; only the first section of a name and, in it, the first
// key of a name count.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"

namespace platform {

// Offsets into the bytes are 32 bits wide: a file larger than this is neither parsed nor
// written.
constexpr std::size_t kMaxProfileBytes = UINT32_MAX - 1;

// The blanks the rules trim from names and values.
inline bool IsProfileBlank(char c) { return c == ' ' || c == '\t'; }

using ProfileOffset = std::uint32_t;

struct ParsedSection {
    ProfileOffset nameBegin, nameLen;
    ProfileOffset insertAt;  // where a new key line goes: after the last non-blank line
    bool needEol;            // that line has no line end
    bool first;              // the first section of its name, the only one searched
    std::uint32_t firstKey, keyCount;    // its keys, in file order
    std::uint32_t slotBegin, slotCount;  // its own key table (first sections only)
};

struct ParsedKey {
    std::uint32_t hash;  // of the name
    ProfileOffset lineBegin;
    ProfileOffset keyBegin, keyLen;
    ProfileOffset valueBegin, valueLen;  // the value as a read gives it
};

// One slot of an open-addressing table: the name's hash and 1 + the entry's index (0: empty).
struct ProfileSlot {
    std::uint32_t hash;
    std::uint32_t entry;
};

// One parse of a file's bytes under one code page: sections and keys indexed by their
// folded names, so that a lookup costs one hash and a compare or two. Each section has a
// small key table of its own, so that the reads of one section stay in a few cache lines.
struct ParsedProfile {
    std::string bytes;
    CodePage cp = CodePage::Utf8;
    std::vector<ParsedSection> sections;
    std::vector<ParsedKey> keys;
    std::vector<ProfileSlot> sectionSlots, keySlots;

    std::string_view At(ProfileOffset begin, ProfileOffset len) const {
        return std::string_view(bytes).substr(begin, len);
    }
    std::string_view Name(const ParsedSection& s) const { return At(s.nameBegin, s.nameLen); }
    std::string_view Key(const ParsedKey& k) const { return At(k.keyBegin, k.keyLen); }
    std::string_view Value(const ParsedKey& k) const { return At(k.valueBegin, k.valueLen); }

    // Index of the first section of the name (blanks around it ignored), or -1.
    int FindSection(std::string_view name) const;
    // The first key of the name (blanks around it ignored) in the section as FindSection
    // gives it, or null.
    const ParsedKey* FindKey(int section, std::string_view key) const;
};

// Parses the bytes, which must not be larger than kMaxProfileBytes.
std::shared_ptr<const ParsedProfile> ParseProfile(std::string bytes, CodePage cp);

// The bytes (no more than kMaxProfileBytes) after setting the key of the section (names
// trimmed) to value, changing only what must change: a key that is there gets the new
// value in its line, which keeps what comes up to the blanks after the "=" and its line
// end; a new key goes after the section's last non-blank line; a new section goes at the
// end. New lines end as the file's first line does (CR LF in a file without one). Nothing
// when the result would not read back as written (a line end in a name or the value, a
// key holding "=", ...) or would be larger than kMaxProfileBytes.
std::optional<std::string> EditProfile(std::string bytes, std::string_view section, std::string_view key,
                                       std::string_view value, CodePage cp);

}  // namespace platform
