#include "platform/PrivateProfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/FileTests.h"

namespace platform {

namespace {

std::atomic<std::size_t> gParseCount{0};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// What a read makes of a value: blanks dropped, then one pair of enclosing quotes.
std::string_view NormalizeValue(std::string_view v) {
    v = Trim(v);
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        v = v.substr(1, v.size() - 2);
    return v;
}

// The longest prefix of at most max bytes that ends on a character boundary.
std::string_view CutText(std::string_view text, std::size_t max, CodePage cp) {
    if (text.size() <= max) return text;
    if (cp == CodePage::ShiftJis) {
        std::size_t i = 0;
        while (i < text.size()) {
            const bool pair = IsLeadByte(cp, static_cast<unsigned char>(text[i])) && i + 1 < text.size();
            const std::size_t len = pair ? 2 : 1;
            if (i + len > max) break;
            i += len;
        }
        return text.substr(0, i);
    }
    // UTF-8: step back to the lead byte of a sequence that the cut would split, but only
    // when that lead byte really announces a sequence reaching past the cut.
    std::size_t s = max;
    while (s > 0 && max - s < 3 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
    if (s < max) {
        const auto lead = static_cast<unsigned char>(text[s]);
        std::size_t len = 0;
        if (lead >= 0xC2 && lead <= 0xDF) len = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) len = 3;
        else if (lead >= 0xF0 && lead <= 0xF4) len = 4;
        if (s + len > max) return text.substr(0, s);
    }
    return text.substr(0, max);
}

// ---- names: folding, hashing, comparing ---------------------------------------------------

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::uint64_t Load8(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Byte equality of two texts of the same length; names are short, so this beats a call.
bool SameBytes(const char* a, const char* b, std::size_t n) {
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    for (std::size_t i = 0; i + 8 < n; i += 8)
        if (Load8(a + i) != Load8(b + i)) return false;
    return Load8(a + n - 8) == Load8(b + n - 8);
}

// Whether the names are equal once folded as FoldUpper folds them (no trail byte folded).
bool FoldEqual(std::string_view a, std::string_view b, CodePage cp) {
    if (a.size() != b.size()) return false;
    if (SameBytes(a.data(), b.data(), a.size())) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (IsLeadByte(cp, static_cast<unsigned char>(a[i]))) {
            // Folding leaves lead bytes alone, so b has the same one here or differs.
            if (a[i] != b[i] || (i + 1 < a.size() && a[i + 1] != b[i + 1])) return false;
            ++i;
        } else if (UpperAscii(a[i]) != UpperAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::uint64_t Mix(std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 31);
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The eight bytes with the small ASCII letters made capitals, all other bytes kept.
std::uint64_t UpperWord(std::uint64_t w) {
    const std::uint64_t low7 = w & ~kHighBits;  // no carry from one byte into the next below
    const std::uint64_t atLeastA = low7 + kOnes * (0x80 - 'a');
    const std::uint64_t aboveZ = low7 + kOnes * (0x80 - 'z' - 1);
    const std::uint64_t small = atLeastA & ~aboveZ & ~w & kHighBits;
    return w ^ (small >> 2);  // 0x80 >> 2 is the 0x20 that tells "a" from "A"
}

std::uint32_t HashWords(std::string_view s, bool upper) {
    const auto word = [upper](std::uint64_t w) { return upper ? UpperWord(w) : w; };
    std::uint64_t h = Mix(0, s.size());
    const char* p = s.data();
    std::size_t n = s.size();
    if (n >= 8) {
        for (; n > 8; p += 8, n -= 8) h = Mix(h, word(Load8(p)));
        h = Mix(h, word(Load8(s.data() + s.size() - 8)));
    } else {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < n; ++i)
            w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        h = Mix(h, word(w));
    }
    h *= 0xFF51AFD7ED558CCDull;
    return static_cast<std::uint32_t>(h >> 32);
}

// The hash of the name as FoldUpper folds it. Only a double-byte character keeps a byte
// from being folded by itself, and it needs a byte of 0x80 or above.
std::uint32_t NameHash(std::string_view s, CodePage cp) {
    if (cp == CodePage::ShiftJis) {
        for (const char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return HashWords(FoldUpper(s, cp), false);
    }
    return HashWords(s, true);
}

// ---- the parse ----------------------------------------------------------------------------

// A mark in the high bit of each byte of w equal to c. Marks above a true one may be false,
// so only the lowest mark counts.
std::uint64_t BytesEqual(std::uint64_t w, char c) {
    const std::uint64_t v = w ^ (kOnes * static_cast<unsigned char>(c));
    return (v - kOnes) & ~v & kHighBits;
}

std::size_t FirstMarked(std::uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
}

// Offset of the first CR or LF at or after i, or n.
std::size_t FindLineEnd(const char* d, std::size_t i, std::size_t n) {
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        if (const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))))
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(m)));
    }
#endif
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = Load8(d + i);
        if (const std::uint64_t m = BytesEqual(w, '\n') | BytesEqual(w, '\r')) return i + FirstMarked(m);
    }
    while (i < n && d[i] != '\r' && d[i] != '\n') ++i;
    return i;
}

// Offset of the first "=", CR or LF at or after i, or n.
std::size_t FindEqualsOrLineEnd(const char* d, std::size_t i, std::size_t n) {
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), eq = _mm_set1_epi8('=');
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

// The name of a section line, or nothing when the line is none.
std::optional<std::string_view> SectionName(std::string_view line, CodePage cp) {
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '[') return std::nullopt;
    const std::size_t open = i++;
    std::size_t close = std::string_view::npos;
    if (cp != CodePage::ShiftJis) {
        close = line.rfind(']');
    } else {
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
    return Trim(line.substr(open + 1, close - open - 1));
}

// One slot of an open-addressing table: the hash and 1 + the entry's index (0: empty).
struct Slot {
    std::uint32_t hash;
    std::uint32_t entry;
};

// Slots for a table of entries: at most half of them used.
std::size_t TableSize(std::size_t entries) {
    return std::bit_ceil(std::max<std::size_t>(4, entries * 2));
}

}  // namespace

namespace detail {

// Offsets into the bytes; files of 4 GiB or more are not read (see kMaxFileSize).
using Offset = std::uint32_t;

struct ParsedSection {
    Offset nameBegin, nameLen;
    Offset insertAt;  // where a new key line goes: after the last non-blank line
    bool needEol;     // that line has no line end
    bool first;       // the first section of its name, the only one searched
    std::uint32_t firstKey, keyCount;    // its keys, in file order
    std::uint32_t slotBegin, slotCount;  // its own key table (first sections only)
};

struct ParsedKey {
    std::uint32_t hash;  // of the name
    Offset lineBegin;
    Offset keyBegin, keyLen;
    Offset valueBegin, valueLen;  // the value as a read gives it
};

// One parse of a file's bytes under one code page: sections and keys indexed by their
// folded names, so that a lookup costs one hash and a compare or two. Each section has a
// small key table of its own, so that the reads of one section stay in a few cache lines.
struct ParsedProfile {
    std::string bytes;
    CodePage cp = CodePage::Utf8;
    std::vector<ParsedSection> sections;
    std::vector<ParsedKey> keys;
    std::vector<Slot> sectionSlots, keySlots;

    std::string_view At(Offset begin, Offset len) const { return std::string_view(bytes).substr(begin, len); }
    std::string_view Name(const ParsedSection& s) const { return At(s.nameBegin, s.nameLen); }
    std::string_view Key(const ParsedKey& k) const { return At(k.keyBegin, k.keyLen); }
    std::string_view Value(const ParsedKey& k) const { return At(k.valueBegin, k.valueLen); }

    // Index of the first section of the name, or -1.
    int FindSection(std::string_view name) const {
        name = Trim(name);
        const std::uint32_t h = NameHash(name, cp);
        const std::size_t mask = sectionSlots.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = sectionSlots[i];
            if (s.entry == 0) return -1;
            if (s.hash == h && FoldEqual(Name(sections[s.entry - 1]), name, cp)) return static_cast<int>(s.entry - 1);
        }
    }
    // The first key of the name in the section (as FindSection gives it), or null.
    const ParsedKey* FindKey(int section, std::string_view key) const {
        const ParsedSection& sec = sections[static_cast<std::size_t>(section)];
        if (sec.slotCount == 0) return nullptr;
        key = Trim(key);
        const std::uint32_t h = NameHash(key, cp);
        const Slot* const table = keySlots.data() + sec.slotBegin;
        const std::size_t mask = sec.slotCount - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = table[i];
            if (s.entry == 0) return nullptr;
            if (s.hash == h && FoldEqual(Key(keys[s.entry - 1]), key, cp)) return &keys[s.entry - 1];
        }
    }

    void Index();
};

void ParsedProfile::Index() {
    sectionSlots.assign(TableSize(sections.size()), Slot{0, 0});
    std::size_t mask = sectionSlots.size() - 1;
    for (std::size_t n = 0; n < sections.size(); ++n) {
        ParsedSection& sec = sections[n];
        const std::uint32_t h = NameHash(Name(sec), cp);
        sec.first = true;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = sectionSlots[i];
            if (s.entry == 0) {
                s = {h, static_cast<std::uint32_t>(n + 1)};
                break;
            }
            if (s.hash == h && FoldEqual(Name(sections[s.entry - 1]), Name(sec), cp)) {
                sec.first = false;
                break;
            }
        }
    }

    std::size_t slots = 0;
    for (ParsedSection& sec : sections) {
        sec.slotBegin = static_cast<std::uint32_t>(slots);
        sec.slotCount = sec.first && sec.keyCount > 0 ? static_cast<std::uint32_t>(TableSize(sec.keyCount)) : 0;
        slots += sec.slotCount;
    }
    keySlots.assign(slots, Slot{0, 0});
    for (const ParsedSection& sec : sections) {
        if (sec.slotCount == 0) continue;
        Slot* const table = keySlots.data() + sec.slotBegin;
        mask = sec.slotCount - 1;
        for (std::size_t n = sec.firstKey; n < sec.firstKey + sec.keyCount; ++n) {
            const ParsedKey& k = keys[n];
            for (std::size_t i = k.hash & mask;; i = (i + 1) & mask) {
                Slot& s = table[i];
                if (s.entry == 0) {
                    s = {k.hash, static_cast<std::uint32_t>(n + 1)};
                    break;
                }
                if (s.hash == k.hash && FoldEqual(Key(keys[s.entry - 1]), Key(k), cp)) break;  // the first wins
            }
        }
    }
}

}  // namespace detail

namespace {

using detail::Offset;
using detail::ParsedKey;
using detail::ParsedProfile;
using detail::ParsedSection;

constexpr std::size_t kMaxFileSize = UINT32_MAX - 1;

std::shared_ptr<ParsedProfile> Parse(std::string bytes, CodePage cp) {
    gParseCount.fetch_add(1, std::memory_order_relaxed);
    auto p = std::make_shared<ParsedProfile>();
    p->bytes = std::move(bytes);
    p->cp = cp;
    const char* const d = p->bytes.data();
    const std::size_t n = p->bytes.size();
    const auto off = [](std::size_t x) { return static_cast<Offset>(x); };
    p->keys.reserve(n / 24 + 8);  // a key line of a profile file is rarely shorter

    for (std::size_t pos = 0; pos < n;) {
        const std::size_t begin = pos;
        std::size_t first = begin;  // first non-blank byte
        while (first < n && IsBlank(d[first])) ++first;
        std::size_t eq = std::string_view::npos, end;
        if (first < n && d[first] == '[') {
            end = FindLineEnd(d, first, n);
        } else {
            end = FindEqualsOrLineEnd(d, first, n);
            if (end < n && d[end] == '=') {
                eq = end;
                end = FindLineEnd(d, eq + 1, n);
            }
        }
        std::size_t next = end;
        if (next < n) next += (d[next] == '\r' && next + 1 < n && d[next + 1] == '\n') ? 2 : 1;
        pos = next;
        const std::string_view line(d + begin, end - begin);

        if (first < n && d[first] == '[') {
            if (const auto name = SectionName(line, cp)) {
                p->sections.push_back({off(name->data() - d), off(name->size()), off(next), next == end, false,
                                       static_cast<std::uint32_t>(p->keys.size()), 0, 0, 0});
                continue;
            }
            const std::size_t e = line.find('=');
            if (e != std::string_view::npos) eq = begin + e;
        }
        if (p->sections.empty()) {
            // Lines before the first section line form a section with the empty name.
            p->sections.push_back({0, 0, 0, false, false, static_cast<std::uint32_t>(p->keys.size()), 0, 0, 0});
        }
        if (first != end) {
            p->sections.back().insertAt = off(next);
            p->sections.back().needEol = next == end;
        }
        if (eq == std::string_view::npos) continue;
        const std::string_view key = Trim(std::string_view(d + first, eq - first));
        const std::string_view value = NormalizeValue(std::string_view(d + eq + 1, end - eq - 1));
        p->keys.push_back({NameHash(key, cp), off(begin), off(key.data() - d), off(key.size()),
                           off(value.data() - d), off(value.size())});
        ++p->sections.back().keyCount;
    }
    p->Index();
    return p;
}

// ---- the file ----------------------------------------------------------------------------

// What identifies one state of a file; ctime also catches a change that restored the mtime.
struct FileId {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime, ctime;

    static FileId Of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
    bool operator==(const FileId& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Reads to the end of the file, straight into out; sizeHint is the size fstat gave (the
// file may have grown since). False for a file too big to index.
bool ReadAll(int fd, std::string& out, std::size_t sizeHint) {
    if (sizeHint > kMaxFileSize) return false;
    out.resize(sizeHint + 1);
    std::size_t total = 0;
    for (;;) {
        if (total == out.size()) {
            if (total > kMaxFileSize) return false;
            out.resize(total * 2);
        }
        const ssize_t n = ::read(fd, out.data() + total, out.size() - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    out.resize(total);
    return total <= kMaxFileSize;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Opens a regular file for reading; a folder, a pipe or a device is no profile file (and
// O_NONBLOCK keeps a pipe from blocking the open).
bool OpenRegular(const std::string& path, Fd& fd, struct stat& st) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fd.reset();
        errno = EISDIR;
        return false;
    }
    return true;
}

// ---- the parse cache ---------------------------------------------------------------------

// File times come from a coarse clock, so a file changed shortly before it was read may
// change again within the same tick and keep all of its FileId. Every change sets the
// change time, which nobody can set back: once it is older than this, a later change shows.
constexpr std::chrono::nanoseconds kRacyWindow = std::chrono::milliseconds(50);
constexpr std::size_t kCacheSize = 8;

struct CacheEntry {
    std::string path;
    CodePage cp;
    FileId id;
    bool racy;
    std::uint64_t lastUse;
    std::shared_ptr<const ParsedProfile> profile;
};

std::mutex gCacheMutex;
std::vector<CacheEntry> gCache;
std::uint64_t gUseClock = 0;

std::chrono::nanoseconds ToNs(const timespec& ts) {
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::chrono::nanoseconds Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ToNs(ts);
}

void ForgetAll() {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    gCache.clear();
}

void ForgetFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    std::erase_if(gCache, [&](const CacheEntry& e) { return e.path == path; });
}

// The parse of the file as it is now, or null when there is no regular file to read.
std::shared_ptr<const ParsedProfile> LoadProfile(const std::string& path, CodePage cp) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;

    std::lock_guard<std::mutex> lock(gCacheMutex);
    CacheEntry* entry = nullptr;
    for (auto& e : gCache)
        if (e.path == path && e.cp == cp) entry = &e;
    if (entry && !entry->racy && entry->id == FileId::Of(st)) {
        entry->lastUse = ++gUseClock;
        return entry->profile;
    }

    const auto readStart = Now();
    Fd fd;
    if (!OpenRegular(path, fd, st)) return nullptr;
    std::string bytes;
    if (!ReadAll(fd.get(), bytes, static_cast<std::size_t>(st.st_size))) return nullptr;
    fd.reset();
    std::shared_ptr<const ParsedProfile> profile = Parse(std::move(bytes), cp);

    const bool racy = ToNs(st.st_ctim) > readStart - kRacyWindow;
    if (!entry) {
        if (gCache.size() >= kCacheSize) {
            auto oldest = gCache.begin();
            for (auto it = gCache.begin(); it != gCache.end(); ++it)
                if (it->lastUse < oldest->lastUse) oldest = it;
            gCache.erase(oldest);
        }
        gCache.push_back({path, cp, {}, false, 0, nullptr});
        entry = &gCache.back();
    }
    entry->id = FileId::Of(st);
    entry->racy = racy;
    entry->lastUse = ++gUseClock;
    entry->profile = profile;
    return profile;
}


// ---- the edit ----------------------------------------------------------------------------

std::string LineEndOf(std::string_view bytes) {
    const std::size_t i = bytes.find_first_of("\r\n");
    if (i == std::string_view::npos) return "\r\n";
    if (bytes[i] == '\n') return "\n";
    return (i + 1 < bytes.size() && bytes[i + 1] == '\n') ? "\r\n" : "\r";
}

// The file's bytes after setting the key, or nothing when the result would not read back
// as written (a line end in a name or the value, a key holding "=", ...).
std::optional<std::string> EditBytes(std::string bytes, std::string_view section, std::string_view key,
                                     std::string_view value, CodePage cp) {
    const std::string_view sectionName = Trim(section);
    const std::string_view keyName = Trim(key);
    const std::string eol = LineEndOf(bytes);
    const auto p = Parse(std::move(bytes), cp);
    const std::string_view all(p->bytes);

    std::string out;
    out.reserve(all.size() + sectionName.size() + keyName.size() + value.size() + 8);
    if (const int s = p->FindSection(sectionName); s >= 0) {
        if (const ParsedKey* k = p->FindKey(s, keyName)) {
            // Keep the line up to the "=" and the blanks after it, and its line end.
            std::size_t v = all.find('=', k->lineBegin) + 1;
            const std::size_t end = FindLineEnd(all.data(), v, all.size());
            while (v < end && IsBlank(all[v])) ++v;
            out.append(all.substr(0, v)).append(value).append(all.substr(end));
        } else {
            // After the section's last non-blank line; the header when it has none.
            const ParsedSection& sec = p->sections[static_cast<std::size_t>(s)];
            out.append(all.substr(0, sec.insertAt));
            if (sec.needEol) out += eol;
            out.append(keyName).append("=").append(value).append(eol);
            out.append(all.substr(sec.insertAt));
        }
    } else {
        out.append(all);
        if (!out.empty() && out.back() != '\r' && out.back() != '\n') out += eol;
        out.append("[").append(sectionName).append("]").append(eol);
        out.append(keyName).append("=").append(value).append(eol);
    }
    if (out.size() > kMaxFileSize) return std::nullopt;

    const auto check = Parse(out, cp);
    const int s = check->FindSection(sectionName);
    const ParsedKey* k = s >= 0 ? check->FindKey(s, keyName) : nullptr;
    if (!k || check->Value(*k) != NormalizeValue(value)) return std::nullopt;
    return out;
}

// What a read answers, given the parse (null: no file) and the section's index in it.
std::string Answer(const ParsedProfile* p, int section, std::string_view key, std::string_view def,
                   std::size_t bufSize, CodePage cp) {
    if (p && section >= 0)
        if (const ParsedKey* k = p->FindKey(section, key)) return std::string(CutText(p->Value(*k), bufSize - 1, cp));
    // The default loses its trailing blanks after the cut, as the platform's does.
    std::string_view d = CutText(def, bufSize - 1, cp);
    while (!d.empty() && IsBlank(d.back())) d.remove_suffix(1);
    return std::string(d);
}

// ---- the atomic replacement ----------------------------------------------------------------

std::string TempPrefix(const std::string& base) {
    // Leave room for the prefix's dots and the random part within NAME_MAX.
    std::string prefix = ".";
    prefix.append(base, 0, 200).append(".~");
    return prefix;
}
constexpr std::size_t kTempRandomChars = 6;

std::string RandomSuffix() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard<std::mutex> lock(m);
    // The pid keeps forked children that share the generator's state apart.
    rng.seed(rng() ^ static_cast<std::uint64_t>(::getpid()) ^ static_cast<std::uint64_t>(Now().count()));
    std::string s;
    for (std::size_t i = 0; i < kTempRandomChars; ++i) s += kChars[rng() % (sizeof kChars - 1)];
    return s;
}

// Removes temp files of writers that died before their rename. A live writer holds a lock
// on its temp file for as long as the file has its temp name.
void RemoveStaleTemps(const std::string& dir, const std::string& prefix) {
    Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() < 0) return;
    DIR* d = ::fdopendir(::dup(dfd.get()));
    if (!d) return;
    std::vector<std::string> candidates;
    while (dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name.size() == prefix.size() + kTempRandomChars && name.substr(0, prefix.size()) == prefix)
            candidates.emplace_back(name);
    }
    ::closedir(d);
    for (const auto& name : candidates) {
        Fd fd(::openat(dfd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st{}, now{};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::fstatat(dfd.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev)
            ::unlinkat(dfd.get(), name.c_str(), 0);
    }
}

void SyncFolder(const std::string& dir, bool& ok) {
    Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() < 0) return;
    // Some file systems cannot sync a folder at all; that is no failure of this write.
    if (::fsync(dfd.get()) != 0 && errno != EINVAL && errno != EROFS) ok = false;
}

enum class ReplaceResult { Done, Failed, Retry };

ReplaceResult ReplaceOnce(const std::string& target, const std::string& dir, const std::string& prefix,
                          const std::string& bytes, const struct stat* original) {
    Fd fd;
    std::string temp;
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
        temp = dir + "/" + prefix + RandomSuffix();
        // A new file gets the usual mode of a new file (0666 less the umask).
        fd.reset(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, original ? 0600 : 0666));
        if (fd.get() < 0 && errno != EEXIST) return ReplaceResult::Failed;
    }
    if (fd.get() < 0) return ReplaceResult::Failed;
    struct stat st{};
    // Between the open and the lock another writer may have taken this file for a dead
    // writer's and removed it; then start over with a new one.
    if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0) {
        ::unlink(temp.c_str());
        return ReplaceResult::Failed;
    }
    if (st.st_nlink == 0) return ReplaceResult::Retry;

    auto fail = [&] {
        ::unlink(temp.c_str());
        return ReplaceResult::Failed;
    };
    if (original) {
        if (::geteuid() == 0) {
            if (::fchown(fd.get(), original->st_uid, original->st_gid) != 0) return fail();
        } else if (original->st_gid != st.st_gid) {
            (void)::fchown(fd.get(), static_cast<uid_t>(-1), original->st_gid);  // only if we may
        }
        // After the chown, which clears set-id bits.
        if (::fchmod(fd.get(), original->st_mode & 07777) != 0) return fail();
    }
    if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) return fail();
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return err == ENOENT ? ReplaceResult::Retry : ReplaceResult::Failed;
    }
    bool ok = true;
    SyncFolder(dir, ok);
    return ok ? ReplaceResult::Done : ReplaceResult::Failed;
}

}  // namespace

std::size_t PrivateProfileParseCountForTests() { return gParseCount.load(); }

void PrivateProfileClearCacheForTests() { ForgetAll(); }

std::string GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                                    std::size_t bufSize, const std::string& fileName, CodePage cp) {
    if (bufSize == 0) return std::string();
    const auto p = LoadProfile(fileName, cp);
    return Answer(p.get(), p ? p->FindSection(section) : -1, key, def, bufSize, cp);
}

PrivateProfileReader::PrivateProfileReader(std::string fileName, CodePage cp)
    : fileName_(std::move(fileName)), cp_(cp) {}
PrivateProfileReader::~PrivateProfileReader() = default;
PrivateProfileReader::PrivateProfileReader(const PrivateProfileReader&) = default;
PrivateProfileReader& PrivateProfileReader::operator=(const PrivateProfileReader&) = default;

void PrivateProfileReader::Load() {
    profile_ = LoadProfile(fileName_, cp_);
    loaded_ = true;
    haveLastSection_ = false;
}

void PrivateProfileReader::Reset() {
    loaded_ = false;
    profile_.reset();
    haveLastSection_ = false;
}

std::string PrivateProfileReader::Get(std::string_view section, std::string_view key, std::string_view def,
                                      std::size_t bufSize) {
    if (bufSize == 0) return std::string();
    if (!loaded_) Load();
    if (!haveLastSection_ || section.size() != lastSection_.size() ||
        !SameBytes(section.data(), lastSection_.data(), section.size())) {
        lastSectionIndex_ = profile_ ? profile_->FindSection(section) : -1;
        lastSection_.assign(section);
        haveLastSection_ = true;
    }
    return Answer(profile_.get(), lastSectionIndex_, key, def, bufSize, cp_);
}

bool WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& fileName, CodePage cp) {
    ForgetFile(fileName);

    // Through a link, the file it points to is the one to change.
    std::string target = fileName;
    struct stat lst{};
    if (::lstat(fileName.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(fileName.c_str(), nullptr);
        if (!real) return false;
        target = real;
        std::free(real);
    }
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") return false;

    // The rename would replace even a read-only file, so the file's own rights are checked.
    struct stat dst{};
    if (::stat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode) || !IsWritableByUser(dir) ||
        ::access(dir.c_str(), X_OK) != 0)
        return false;

    // Writers in one folder take turns from the read to the rename: a write built on the
    // file as it was before another process replaced it would undo that process's change.
    // Where the folder cannot be locked (some network file systems) the write goes on alone.
    Fd folderLock(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (folderLock.get() >= 0 && ::flock(folderLock.get(), LOCK_EX) != 0 && errno == EINTR) {
    }

    std::string bytes;
    struct stat st{};
    bool exists = false;
    {
        Fd fd;
        if (OpenRegular(target, fd, st)) {
            exists = true;
            if (!IsWritableByUser(target)) return false;
            if (!ReadAll(fd.get(), bytes, static_cast<std::size_t>(st.st_size))) return false;
        } else if (errno != ENOENT) {
            return false;
        }
    }

    const auto edited = EditBytes(std::move(bytes), section, key, value, cp);
    if (!edited) return false;

    const std::string prefix = TempPrefix(base);
    RemoveStaleTemps(dir, prefix);
    for (int round = 0; round < 3; ++round) {
        switch (ReplaceOnce(target, dir, prefix, *edited, exists ? &st : nullptr)) {
        case ReplaceResult::Done:
            ForgetFile(fileName);
            return true;
        case ReplaceResult::Failed:
            ForgetFile(fileName);
            return false;
        case ReplaceResult::Retry:
            break;
        }
    }
    return false;
}

}  // namespace platform
