/*
 * ParseProfile walks the bytes once, line by line, with 16- or 8-byte scans for "=" and line ends.
 * It records every section and key line as offsets into the bytes it keeps. Index then builds one
 * open-addressing table of section names and, for each first section of a name, a table of its key
 * names. FindSection and FindKey probe these tables with NameHash and FoldEqual. EditProfile
 * parses the input and splices a new value, key line or section into a copy of the bytes. It then
 * parses the result again to confirm that the key reads back as the value.
 */
#include "platform/ProfileParse.h"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/NameHash.h"

namespace platform {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsProfileBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsProfileBlank(s.back())) s.remove_suffix(1);
    return s;
}

// What a read makes of a value: blanks dropped, then one pair of enclosing quotes.
std::string_view NormalizeValue(std::string_view v) {
    v = Trim(v);
    // Example: `  "a b"  ` becomes `a b`; `"a'` stays as it is, and a lone `"` is too short to
    // lose anything.
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        v = v.substr(1, v.size() - 2);
    return v;
}

// ---- finding line ends --------------------------------------------------------------------

std::uint64_t Load8(const char* p) {
    std::uint64_t w;
    // memcpy reads 8 bytes at any alignment without breaking aliasing rules.
    std::memcpy(&w, p, sizeof w);
    return w;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// A mark in the high bit of each byte of w equal to c. Marks above a true one may be false,
// so only the lowest mark counts.
std::uint64_t BytesEqual(std::uint64_t w, char c) {
    // The XOR turns every byte equal to c into zero. Subtracting one from a zero byte borrows and
    // sets its high bit, and ~v keeps only bytes whose high bit was clear before. The borrow can
    // carry into the next byte up, which is the source of the false marks.
    const std::uint64_t v = w ^ (kOnes * static_cast<unsigned char>(c));
    return (v - kOnes) & ~v & kHighBits;
}

std::size_t FirstMarked(std::uint64_t marks) {
    // On little-endian the lowest address is the least significant byte, so trailing zeros divided
    // by 8 give the byte index. Example: marks 0x8000 gives 15, and 15/8 is byte 1.
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
}

// Offset of the first CR or LF at or after i, or n.
std::size_t FindLineEnd(const char* d, std::size_t i, std::size_t n) {
#ifdef __SSE2__
    // Each 16-byte block is compared with CR and with LF; movemask puts one bit per byte in
    // address order, so the lowest set bit is the first hit.
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        if (const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))))
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(m)));
    }
#endif
    // Handles what the 16-byte loop left (or everything without SSE2) in 8-byte words, then single
    // bytes for the last few.
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = Load8(d + i);
        // False marks lie only above a true mark of the same comparison, so the lowest mark of the
        // OR is a true one.
        if (const std::uint64_t m = BytesEqual(w, '\n') | BytesEqual(w, '\r')) return i + FirstMarked(m);
    }
    while (i < n && d[i] != '\r' && d[i] != '\n') ++i;
    return i;
}

// Offset of the first "=", CR or LF at or after i, or n.
std::size_t FindEqualsOrLineEnd(const char* d, std::size_t i, std::size_t n) {
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), eq = _mm_set1_epi8('=');
    // Same scheme as FindLineEnd, with "=" as a third byte that stops the scan.
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, eq));
        if (const int m = _mm_movemask_epi8(hits))
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(m)));
    }
#endif
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = Load8(d + i);
        if (const std::uint64_t m = BytesEqual(w, '=') | BytesEqual(w, '\n') | BytesEqual(w, '\r'))
            return i + FirstMarked(m);
    }
    while (i < n && d[i] != '=' && d[i] != '\r' && d[i] != '\n') ++i;
    return i;
}

// ---- the parse ----------------------------------------------------------------------------

// The name of a section line, or nothing when the line is none.
std::optional<std::string_view> SectionName(std::string_view line, CodePage cp) {
    std::size_t i = 0;
    while (i < line.size() && IsProfileBlank(line[i])) ++i;
    // A line whose first non-blank byte is not "[" is no section line.
    if (i >= line.size() || line[i] != '[') return std::nullopt;
    const std::size_t open = i++;
    std::size_t close = std::string_view::npos;
    if (cp != CodePage::ShiftJis) {
        // Without Shift_JIS the last "]" closes the name, so `[a]b]` names `a]b` and text after
        // the last "]" is ignored.
        close = line.rfind(']');
    } else {
        // Walks lead and trail byte pairs, so a "]" that is a trail byte is skipped. A lead byte
        // that is the line's last byte is taken as a single byte.
        while (i < line.size()) {
            // A trail byte may be "]" (0x5D); only a real one counts.
            if (IsLeadByte(cp, static_cast<unsigned char>(line[i])) && i + 1 < line.size()) {
                i += 2;
                continue;
            }
            if (line[i] == ']') close = i;
            ++i;
        }
    }
    if (close == std::string_view::npos) return std::nullopt;
    // Example: `  [ Main ] x` gives `Main`.
    return Trim(line.substr(open + 1, close - open - 1));
}

// Slots for a table of entries: at most half of them used.
std::size_t TableSize(std::size_t entries) {
    // Example: 3 entries gives max(4, 6) = 6, rounded up to 8; 0 entries gives 4. A power of two
    // lets `& mask` wrap probes, and a table at most half full always has an empty slot, so every
    // probe loop ends.
    return std::bit_ceil(std::max<std::size_t>(4, entries * 2));
}

void Index(ParsedProfile& p) {
    p.sectionSlots.assign(TableSize(p.sections.size()), ProfileSlot{0, 0});
    std::size_t mask = p.sectionSlots.size() - 1;
    for (std::size_t n = 0; n < p.sections.size(); ++n) {
        ParsedSection& sec = p.sections[n];
        const std::uint32_t h = NameHash(p.Name(sec), p.cp);
        sec.first = true;
        // Linear probing. A later section whose name folds equal to an earlier one is left out of
        // the table and marked not first, so lookups find only the first.
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            ProfileSlot& s = p.sectionSlots[i];
            if (s.entry == 0) {
                // Stores n + 1 so that entry 0 can mean an empty slot.
                s = {h, static_cast<std::uint32_t>(n + 1)};
                break;
            }
            if (s.hash == h && FoldEqual(p.Name(p.sections[s.entry - 1]), p.Name(sec), p.cp)) {
                sec.first = false;
                break;
            }
        }
    }

    std::size_t slots = 0;
    for (ParsedSection& sec : p.sections) {
        // Key tables lie back to back in keySlots; a section that is not first, or has no keys,
        // gets no slots.
        sec.slotBegin = static_cast<std::uint32_t>(slots);
        sec.slotCount = sec.first && sec.keyCount > 0 ? static_cast<std::uint32_t>(TableSize(sec.keyCount)) : 0;
        slots += sec.slotCount;
    }
    p.keySlots.assign(slots, ProfileSlot{0, 0});
    for (const ParsedSection& sec : p.sections) {
        if (sec.slotCount == 0) continue;
        ProfileSlot* const table = p.keySlots.data() + sec.slotBegin;
        // Each section's table has its own size, so the mask is recomputed per section.
        mask = sec.slotCount - 1;
        for (std::size_t n = sec.firstKey; n < sec.firstKey + sec.keyCount; ++n) {
            const ParsedKey& k = p.keys[n];
            for (std::size_t i = k.hash & mask;; i = (i + 1) & mask) {
                ProfileSlot& s = table[i];
                if (s.entry == 0) {
                    s = {k.hash, static_cast<std::uint32_t>(n + 1)};
                    break;
                }
                if (s.hash == k.hash && FoldEqual(p.Key(p.keys[s.entry - 1]), p.Key(k), p.cp)) break;  // the first wins
            }
        }
    }
}

// Editors put a UTF-8 byte-order mark before the first line; under UTF-8 it is no part of
// that line. The bytes keep it: offsets still count from the file's first byte.
std::size_t ByteOrderMarkLength(std::string_view bytes, CodePage cp) {
    // Only under UTF-8 are these three leading bytes skipped; other code pages keep them as part
    // of the first line.
    return cp == CodePage::Utf8 && bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// ---- the edit -----------------------------------------------------------------------------

std::string LineEndOf(std::string_view bytes) {
    // The first line end decides the style: `a\r\nb` gives CR LF, `a\nb` LF, a CR not followed by
    // LF gives CR, and no line end at all gives CR LF.
    const std::size_t i = bytes.find_first_of("\r\n");
    if (i == std::string_view::npos) return "\r\n";
    if (bytes[i] == '\n') return "\n";
    return (i + 1 < bytes.size() && bytes[i + 1] == '\n') ? "\r\n" : "\r";
}

}  // namespace

int ParsedProfile::FindSection(std::string_view name) const {
    name = Trim(name);
    const std::uint32_t h = NameHash(name, cp);
    const std::size_t mask = sectionSlots.size() - 1;
    // Ends because the table always has an empty slot. An empty name finds the section of lines
    // before the first section line, when there are any.
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const ProfileSlot& s = sectionSlots[i];
        if (s.entry == 0) return -1;
        if (s.hash == h && FoldEqual(Name(sections[s.entry - 1]), name, cp)) return static_cast<int>(s.entry - 1);
    }
}

const ParsedKey* ParsedProfile::FindKey(int section, std::string_view key) const {
    const ParsedSection& sec = sections[static_cast<std::size_t>(section)];
    // Also covers sections without keys, whose slotCount is 0 and whose table would be empty.
    if (sec.slotCount == 0) return nullptr;
    key = Trim(key);
    const std::uint32_t h = NameHash(key, cp);
    const ProfileSlot* const table = keySlots.data() + sec.slotBegin;
    const std::size_t mask = sec.slotCount - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const ProfileSlot& s = table[i];
        if (s.entry == 0) return nullptr;
        if (s.hash == h && FoldEqual(Key(keys[s.entry - 1]), key, cp)) return &keys[s.entry - 1];
    }
}

std::shared_ptr<const ParsedProfile> ParseProfile(std::string bytes, CodePage cp) {
    auto p = std::make_shared<ParsedProfile>();
    p->bytes = std::move(bytes);
    p->cp = cp;
    const char* const d = p->bytes.data();
    const std::size_t n = p->bytes.size();
    const auto off = [](std::size_t x) { return static_cast<ProfileOffset>(x); };
    // Reserving up front keeps the key vector from growing again and again on large files.
    p->keys.reserve(n / 24 + 8);  // a key line of a profile file is rarely shorter
    const std::size_t start = ByteOrderMarkLength(p->bytes, cp);

    for (std::size_t pos = start; pos < n;) {
        const std::size_t begin = pos;
        std::size_t first = begin;  // first non-blank byte
        while (first < n && IsProfileBlank(d[first])) ++first;
        std::size_t eq = std::string_view::npos, end;
        // A line that looks like a section is scanned only for its line end, since its name may
        // hold "=".
        if (first < n && d[first] == '[') {
            end = FindLineEnd(d, first, n);
        } else {
            end = FindEqualsOrLineEnd(d, first, n);
            // eq is the first "=" of the line, so the key never holds one.
            if (end < n && d[end] == '=') {
                eq = end;
                end = FindLineEnd(d, eq + 1, n);
            }
        }
        std::size_t next = end;
        // CR LF is skipped as one line end; next equal to end means the line had none, which is
        // true only of the last line.
        if (next < n) next += (d[next] == '\r' && next + 1 < n && d[next + 1] == '\n') ? 2 : 1;
        pos = next;
        const std::string_view line(d + begin, end - begin);

        if (first < n && d[first] == '[') {
            if (const auto name = SectionName(line, cp)) {
                // insertAt starts right after the header and needEol tells whether the header
                // itself lacks a line end. first is set by Index, and firstKey is the count of
                // keys seen so far.
                p->sections.push_back({off(name->data() - d), off(name->size()), off(next), next == end, false,
                                       static_cast<std::uint32_t>(p->keys.size()), 0, 0, 0});
                continue;
            }
            // A "[" line without a closing "]" falls back to being a key line when it holds "=".
            const std::size_t e = line.find('=');
            if (e != std::string_view::npos) eq = begin + e;
        }
        // Its insertAt is start, after any byte-order mark, so a key added to it goes first in the
        // file.
        if (p->sections.empty()) {
            // Lines before the first section line form a section with the empty name.
            p->sections.push_back(
                {0, 0, off(start), false, false, static_cast<std::uint32_t>(p->keys.size()), 0, 0, 0});
        }
        // A blank-only line has first equal to end and leaves insertAt alone, so new keys go
        // before trailing blank lines. Lines of other text, with or without "=", move insertAt
        // past them.
        if (first != end) {
            p->sections.back().insertAt = off(next);
            p->sections.back().needEol = next == end;
        }
        if (eq == std::string_view::npos) continue;
        // Text from the first non-blank byte to the "="; `=x` gives an empty key.
        const std::string_view key = Trim(std::string_view(d + first, eq - first));
        const std::string_view value = NormalizeValue(std::string_view(d + eq + 1, end - eq - 1));
        p->keys.push_back({NameHash(key, cp), off(begin), off(key.data() - d), off(key.size()),
                           off(value.data() - d), off(value.size())});
        ++p->sections.back().keyCount;
    }
    Index(*p);
    return p;
}

std::optional<std::string> EditProfile(std::string bytes, std::string_view section, std::string_view key,
                                       std::string_view value, CodePage cp) {
    const std::string_view sectionName = Trim(section);
    const std::string_view keyName = Trim(key);
    // Taken before the bytes are moved into the parse.
    const std::string eol = LineEndOf(bytes);
    const auto p = ParseProfile(std::move(bytes), cp);
    const std::string_view all(p->bytes);

    std::string out;
    out.reserve(all.size() + sectionName.size() + keyName.size() + value.size() + 8);
    if (const int s = p->FindSection(sectionName); s >= 0) {
        if (const ParsedKey* k = p->FindKey(s, keyName)) {
            // Keep the line up to the "=" and the blanks after it, and its line end.
            std::size_t v = all.find('=', k->lineBegin) + 1;
            const std::size_t end = FindLineEnd(all.data(), v, all.size());
            while (v < end && IsProfileBlank(all[v])) ++v;
            // Example: `k = "old"\r\n` set to `new` becomes `k = new\r\n`. The value goes in as
            // given, so old quotes are dropped.
            out.append(all.substr(0, v)).append(value).append(all.substr(end));
        } else {
            // After the section's last non-blank line; the header when it has none.
            const ParsedSection& sec = p->sections[static_cast<std::size_t>(s)];
            out.append(all.substr(0, sec.insertAt));
            // A section whose last line had no line end gets one first, so the new key starts on
            // its own line.
            if (sec.needEol) out += eol;
            out.append(keyName).append("=").append(value).append(eol);
            out.append(all.substr(sec.insertAt));
        }
    } else {
        out.append(all);
        // Ends an unterminated last line before the new header; an empty file or a file holding
        // only the byte-order mark gets no line end.
        if (out.size() > ByteOrderMarkLength(out, cp) && out.back() != '\r' && out.back() != '\n') out += eol;
        out.append("[").append(sectionName).append("]").append(eol);
        out.append(keyName).append("=").append(value).append(eol);
    }
    if (out.size() > kMaxProfileBytes) return std::nullopt;

    // ParseProfile takes its bytes by value, so out is copied and stays whole for the return.
    // Example: value `a\nb` reads back as `a`, which differs, so the result is nothing; a value `
    // x ` reads back as `x`, equal to its normalized form, and is kept.
    const auto check = ParseProfile(out, cp);
    const int s = check->FindSection(sectionName);
    const ParsedKey* k = s >= 0 ? check->FindKey(s, keyName) : nullptr;
    if (!k || check->Value(*k) != NormalizeValue(value)) return std::nullopt;
    return out;
}

}  // namespace platform
