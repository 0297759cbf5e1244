#include "platform/PrivateProfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
#include <unordered_map>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Shell.h"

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

struct Line {
    std::size_t begin;  // first byte
    std::size_t end;    // one past the last byte before the line end
    std::size_t next;   // first byte of the next line
};

struct KeyEntry {
    std::size_t line;
    std::size_t valueBegin, valueEnd;  // the value as a read gives it
};

struct Section {
    bool hasHeader;
    std::size_t firstLine;  // the header line, or the first line of the leading section
    std::size_t endLine;    // one past the section's last line
    std::unordered_map<std::string, KeyEntry> keys;  // upper-cased name -> first key line
};

// One parse of a file's bytes under one code page.
struct Profile {
    std::string bytes;
    std::vector<Line> lines;
    std::vector<Section> sections;
    std::unordered_map<std::string, std::size_t> firstSection;  // upper-cased name -> index
    CodePage cp = CodePage::Utf8;

    const Section* FindSection(std::string_view name) const {
        auto it = firstSection.find(FoldUpper(Trim(name), cp));
        return it == firstSection.end() ? nullptr : &sections[it->second];
    }
    const KeyEntry* FindKey(const Section& s, std::string_view key) const {
        auto it = s.keys.find(FoldUpper(Trim(key), cp));
        return it == s.keys.end() ? nullptr : &it->second;
    }
    std::string_view Value(const KeyEntry& k) const {
        return std::string_view(bytes).substr(k.valueBegin, k.valueEnd - k.valueBegin);
    }
};

// The name of a section line, or nothing when the line is none.
std::optional<std::string_view> SectionName(std::string_view line, CodePage cp) {
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '[') return std::nullopt;
    const std::size_t open = i++;
    std::size_t close = std::string_view::npos;
    while (i < line.size()) {
        // A trail byte may be "]" (0x5D); only a real one counts.
        if (IsLeadByte(cp, static_cast<unsigned char>(line[i])) && i + 1 < line.size()) {
            i += 2;
            continue;
        }
        if (line[i] == ']') close = i;
        ++i;
    }
    if (close == std::string_view::npos) return std::nullopt;
    return Trim(line.substr(open + 1, close - open - 1));
}

std::shared_ptr<Profile> Parse(std::string bytes, CodePage cp) {
    gParseCount.fetch_add(1, std::memory_order_relaxed);
    auto p = std::make_shared<Profile>();
    p->bytes = std::move(bytes);
    p->cp = cp;
    const std::string_view all(p->bytes);

    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = pos;
        while (end < all.size() && all[end] != '\r' && all[end] != '\n') ++end;
        std::size_t next = end;
        if (next < all.size()) {
            if (all[next] == '\r' && next + 1 < all.size() && all[next + 1] == '\n') next += 2;
            else next += 1;
        }
        p->lines.push_back({pos, end, next});
        pos = next;
    }

    for (std::size_t n = 0; n < p->lines.size(); ++n) {
        const Line& ln = p->lines[n];
        const std::string_view text = all.substr(ln.begin, ln.end - ln.begin);
        if (auto name = SectionName(text, cp)) {
            if (!p->sections.empty()) p->sections.back().endLine = n;
            p->sections.push_back({true, n, n + 1, {}});
            p->firstSection.emplace(FoldUpper(*name, cp), p->sections.size() - 1);
            continue;
        }
        if (p->sections.empty()) {
            // Lines before the first section line form a section with the empty name.
            p->sections.push_back({false, n, n + 1, {}});
            p->firstSection.emplace(std::string(), 0);
        }
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view value = NormalizeValue(text.substr(eq + 1));
        const std::size_t vb = static_cast<std::size_t>(value.data() - all.data());
        p->sections.back().keys.emplace(FoldUpper(Trim(text.substr(0, eq)), cp),
                                        KeyEntry{n, vb, vb + value.size()});
    }
    if (!p->sections.empty()) p->sections.back().endLine = p->lines.size();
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

bool ReadAll(int fd, std::string& out, std::size_t sizeHint) {
    out.clear();
    out.reserve(sizeHint);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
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
    std::shared_ptr<const Profile> profile;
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

void ForgetFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    std::erase_if(gCache, [&](const CacheEntry& e) { return e.path == path; });
}

// The parse of the file as it is now, or null when there is no regular file to read.
std::shared_ptr<const Profile> LoadProfile(const std::string& path, CodePage cp) {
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
    std::shared_ptr<const Profile> profile = Parse(std::move(bytes), cp);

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
    if (const Section* sec = p->FindSection(sectionName)) {
        if (const KeyEntry* k = p->FindKey(*sec, keyName)) {
            // Keep the line up to the "=" and the blanks after it, and its line end.
            const Line& ln = p->lines[k->line];
            std::size_t v = all.find('=', ln.begin) + 1;
            while (v < ln.end && IsBlank(all[v])) ++v;
            out.append(all.substr(0, v)).append(value).append(all.substr(ln.end));
        } else {
            // After the section's last non-blank line; the header when it has none.
            std::size_t at = sec->hasHeader ? sec->firstLine : SIZE_MAX;
            for (std::size_t n = sec->endLine; n-- > sec->firstLine + (sec->hasHeader ? 1 : 0);) {
                const Line& ln = p->lines[n];
                if (!Trim(all.substr(ln.begin, ln.end - ln.begin)).empty()) {
                    at = n;
                    break;
                }
            }
            std::size_t pos = 0;
            bool needEol = false;
            if (at != SIZE_MAX) {
                pos = p->lines[at].next;
                needEol = p->lines[at].next == p->lines[at].end;
            }
            out.append(all.substr(0, pos));
            if (needEol) out += eol;
            out.append(keyName).append("=").append(value).append(eol);
            out.append(all.substr(pos));
        }
    } else {
        out.append(all);
        if (!out.empty() && out.back() != '\r' && out.back() != '\n') out += eol;
        out.append("[").append(sectionName).append("]").append(eol);
        out.append(keyName).append("=").append(value).append(eol);
    }

    const auto check = Parse(out, cp);
    const Section* sec = check->FindSection(sectionName);
    const KeyEntry* k = sec ? check->FindKey(*sec, keyName) : nullptr;
    if (!k || check->Value(*k) != NormalizeValue(value)) return std::nullopt;
    return out;
}

// ---- the atomic replacement ----------------------------------------------------------------

std::string TempPrefix(const std::string& base) {
    // Leave room for the prefix's dots and the random part within NAME_MAX.
    return "." + base.substr(0, 200) + ".~";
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

std::string GetPrivateProfileString(const std::string& section, const std::string& key, const std::string& def,
                                    std::size_t bufSize, const std::string& fileName) {
    if (bufSize == 0) return std::string();
    const CodePage cp = Acp();
    if (const auto p = LoadProfile(fileName, cp)) {
        if (const Section* s = p->FindSection(section))
            if (const KeyEntry* k = p->FindKey(*s, key)) return std::string(CutText(p->Value(*k), bufSize - 1, cp));
    }
    // The default loses its trailing blanks after the cut, as the platform's does.
    std::string_view d = CutText(def, bufSize - 1, cp);
    while (!d.empty() && IsBlank(d.back())) d.remove_suffix(1);
    return std::string(d);
}

bool WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& fileName) {
    const CodePage cp = Acp();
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
