// Fuzzes the private-profile reader and writer against a plain, line-by-line reading of
// the file rules.
//
// Input: one byte of options, then the section, the key and the value, each ended by a
// NUL byte, then the file's bytes. Options: bit 0 Shift_JIS (else UTF-8), bits 1-6 a small
// buffer size less one, bit 7 also write the key (and two more after it, see the end).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/CodePage.h"
#include "platform/PrivateProfile.h"

using platform::CodePage;

namespace {

constexpr std::size_t kNpos = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view Normalize(std::string_view v) {
    v = Trim(v);
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        v = v.substr(1, v.size() - 2);
    return v;
}

std::size_t CharLen(std::string_view s, std::size_t i, CodePage cp) {
    return platform::IsLeadByte(cp, static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

bool SameName(std::string_view a, std::string_view b, CodePage cp) {
    return platform::FoldUpper(a, cp) == platform::FoldUpper(b, cp);
}

// ---- the plain reading -----------------------------------------------------------------

struct Section {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string_view>> keys;  // key, value as read
};
using Model = std::vector<Section>;

std::optional<std::string_view> SectionLine(std::string_view line, CodePage cp) {
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] != '[') return std::nullopt;
    const std::size_t open = i;
    std::size_t close = kNpos;
    for (i = open + 1; i < line.size(); i += CharLen(line, i, cp))
        if (line[i] == ']') close = i;
    if (close == kNpos) return std::nullopt;
    return Trim(line.substr(open + 1, close - open - 1));
}

Model Read(std::string_view bytes, CodePage cp) {
    Model m;
    // A UTF-8 byte-order mark before the first line is no part of it.
    std::size_t pos = cp == CodePage::Utf8 && bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == kNpos) end = bytes.size();
        const std::string_view line = bytes.substr(pos, end - pos);
        pos = end;
        if (pos < bytes.size()) pos += bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n' ? 2 : 1;
        if (const auto name = SectionLine(line, cp)) {
            m.push_back({*name, {}});
            continue;
        }
        if (m.empty()) m.push_back({std::string_view(), {}});  // lines before the first section line
        const std::size_t eq = line.find('=');
        if (eq != kNpos) m.back().keys.emplace_back(Trim(line.substr(0, eq)), Normalize(line.substr(eq + 1)));
    }
    return m;
}

std::optional<std::string_view> Lookup(const Model& m, std::string_view section, std::string_view key, CodePage cp) {
    section = Trim(section);
    key = Trim(key);
    for (const Section& s : m) {
        if (!SameName(s.name, section, cp)) continue;
        for (const auto& [k, v] : s.keys)
            if (SameName(k, key, cp)) return v;
        return std::nullopt;  // only the first section of a name counts
    }
    return std::nullopt;
}

// The longest prefix of at most max bytes that splits no character.
std::string_view Cut(std::string_view t, std::size_t max, CodePage cp) {
    if (t.size() <= max) return t;
    if (cp == CodePage::ShiftJis) {
        std::size_t i = 0;
        while (i < t.size() && i + CharLen(t, i, cp) <= max) i += CharLen(t, i, cp);
        return t.substr(0, i);
    }
    // UTF-8: back to the lead byte of a sequence that would reach past the cut.
    std::size_t s = max;
    for (int back = 0; s > 0 && back < 3 && (static_cast<unsigned char>(t[s]) & 0xC0) == 0x80; ++back) --s;
    const auto lead = static_cast<unsigned char>(t[s]);
    const std::size_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    if (s < max && len > 0 && s + len > max) return t.substr(0, s);
    return t.substr(0, max);
}

std::string Expected(const Model& m, std::string_view section, std::string_view key, std::string_view def,
                     std::size_t bufSize, CodePage cp) {
    if (bufSize == 0) return std::string();
    if (const auto v = Lookup(m, section, key, cp)) return std::string(Cut(*v, bufSize - 1, cp));
    std::string_view d = Cut(def, bufSize - 1, cp);
    while (!d.empty() && IsBlank(d.back())) d.remove_suffix(1);
    return std::string(d);
}

// A name with its ASCII letters' case swapped and blanks around it: the same name to a read.
std::string Disguise(std::string_view s) {
    std::string out = " \t";
    for (char c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out += c;
    }
    return out + " ";
}

// Whether nothing in the texts keeps the written key from reading back as written.
bool PlainWrite(std::string_view section, std::string_view key, std::string_view value, CodePage cp) {
    for (std::string_view t : {section, key, value})
        if (t.find_first_of("\r\n") != kNpos) return false;
    const std::string_view k = Trim(key);
    if (k.find('=') != kNpos || (!k.empty() && k.front() == '[')) return false;
    const std::string_view s = Trim(section);
    const std::string line = "[" + std::string(s) + "]";
    const auto name = SectionLine(line, cp);
    return name && *name == s;
}

// Writes the key into the file that holds bytes and checks the outcome; bytes becomes what
// the file holds afterwards. Returns whether the write was made.
bool CheckWrite(std::string& bytes, const std::string& section, const std::string& key, const std::string& value,
                CodePage cp, const std::string& path, platform::ProfileCache& cache,
                platform::PrivateProfileReader& reader) {
    const std::string& dir = fuzz_support::ScratchDir();
    const Model before = Read(bytes, cp);
    reader.Reset();
    FUZZ_CHECK(reader.Get(section, key, "", value.size() + 1) == Expected(before, section, key, "", value.size() + 1, cp),
               "a reader differs from the file rules before a write");
    const bool written = platform::WriteProfileKey(cache, cp, section, key, value, path);
    const std::string after = fuzz_support::ReadFileBytes(path);
    FUZZ_CHECK(fuzz_support::CountEntries(dir) == 1, "a write left another file in the folder");
    if (!written) {
        FUZZ_CHECK(after == bytes, "a refused write changed the file");
        FUZZ_CHECK(!PlainWrite(section, key, value, cp), "a write that would read back was refused");
        return false;
    }

    const Model now = Read(after, cp);
    const auto got = Lookup(now, section, key, cp);
    FUZZ_CHECK(got && *got == Normalize(value), "the written key does not read back as written");
    FUZZ_CHECK(platform::ReadProfileKey(cache, cp, section, key, "", value.size() + 1, path) == Normalize(value),
               "ReadProfileKey does not give the written value");
    FUZZ_CHECK(reader.Get(section, key, "", value.size() + 1) == Expected(before, section, key, "", value.size() + 1, cp),
               "a reader saw a write before its Reset");
    reader.Reset();
    FUZZ_CHECK(reader.Get(section, key, "", value.size() + 1) == Normalize(value),
               "a reset reader does not give the written value");

    // Every other key reads as before.
    for (const Model* m : {&before, &now}) {
        for (const Section& s : *m) {
            for (const auto& kv : s.keys) {
                if (SameName(s.name, Trim(section), cp) && SameName(kv.first, Trim(key), cp)) continue;
                FUZZ_CHECK(Lookup(before, s.name, kv.first, cp) == Lookup(now, s.name, kv.first, cp),
                           "a write changed another key");
            }
        }
    }
    // The old bytes stay, but for one span within a line.
    const std::size_t common = std::min(bytes.size(), after.size());
    std::size_t head = 0, tail = 0;
    while (head < common && bytes[head] == after[head]) ++head;
    while (tail < common - head && bytes[bytes.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
    FUZZ_CHECK(std::string_view(bytes).substr(head, bytes.size() - tail - head).find_first_of("\r\n") == kNpos,
               "a write removed a line end");
    bytes = after;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t opts = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string fields[3];
    for (std::string& f : fields) {
        const std::size_t z = rest.find('\0');
        f.assign(rest.substr(0, z));
        rest = z == kNpos ? std::string_view() : rest.substr(z + 1);
    }
    const std::string& section = fields[0];
    const std::string& key = fields[1];
    const std::string& value = fields[2];
    const std::string file(rest);
    const CodePage cp = (opts & 1) ? CodePage::ShiftJis : CodePage::Utf8;
    const std::size_t smallBuf = 1 + ((opts >> 1) & 63);
    const bool write = (opts & 0x80) != 0;

    const std::string& dir = fuzz_support::ScratchDir();
    const std::string path = dir + "/profile.ini";
    fuzz_support::WriteFileBytes(path, file);
    platform::ProfileCache cache;  // no parse of an earlier input

    const Model before = Read(file, cp);

    // The input's own names, then names the file holds, as written and disguised.
    std::vector<std::pair<std::string, std::string>> queries = {{section, key}, {Disguise(section), Disguise(key)}};
    for (const Section& s : before) {
        for (const auto& kv : s.keys) {
            if (queries.size() >= 24) break;
            queries.emplace_back(std::string(s.name), std::string(kv.first));
            queries.emplace_back(Disguise(s.name), Disguise(kv.first));
        }
    }

    platform::PrivateProfileReader reader(cache, cp, path);
    for (const auto& [s, k] : queries) {
        for (const std::size_t buf : {std::size_t{2048}, smallBuf}) {
            const std::string want = Expected(before, s, k, value, buf, cp);
            FUZZ_CHECK(platform::ReadProfileKey(cache, cp, s, k, value, buf, path) == want,
                       "ReadProfileKey differs from the file rules");
            FUZZ_CHECK(reader.Get(s, k, value, buf) == want, "PrivateProfileReader differs from the file rules");
        }
    }
    FUZZ_CHECK(platform::ReadProfileKey(cache, cp, section, key, value, 0, path).empty(), "a read into no buffer gave text");
    FUZZ_CHECK(platform::ReadProfileKey(cache, cp, section, key, value, 2048, dir + "/missing.ini") ==
                   Expected(Model(), section, key, value, 2048, cp),
               "a missing file does not give the default");

    if (!write) return 0;
    // The key itself; then, on the file that gave, a second key of its section and the
    // key again under a disguised name, so that writes meet what earlier writes left.
    std::string bytes = file;
    if (!CheckWrite(bytes, section, key, value, cp, path, cache, reader)) return 0;
    if (!CheckWrite(bytes, section, key + "2", "\"" + value + "\"", cp, path, cache, reader)) return 0;
    CheckWrite(bytes, Disguise(section), Disguise(key), key, cp, path, cache, reader);
    return 0;
}
