/*
 * Keeps up to kCacheSize parses, each keyed by path and code page, and Load returns a kept parse
 * while stat still shows the same FileId and the parse was not marked racy. On a miss or a changed
 * file, Load opens, reads and parses the file while the mutex is held. The new parse then replaces
 * the old entry, or takes a new one after evicting the least recently used. useClock_ rises on
 * every hit and store, so lastUse orders entries by recency. Forget and Clear drop entries under
 * the same mutex.
 */
#include "platform/ProfileCache.h"

#include <chrono>
#include <ctime>

#include "platform/FileBytes.h"
#include "platform/ProfileParse.h"

namespace platform {

namespace {

// How long after its last change a file may still change without a new FileId: a change
// shows in the ctime, which nobody can set back, once the clock has moved on past a tick.
constexpr std::chrono::nanoseconds kRacyWindow = std::chrono::milliseconds(50);
// A process reads a handful of profile files at most.
constexpr std::size_t kCacheSize = 8;

// Joins seconds and nanoseconds into one count, so that a file's ctime and the wall clock can be
// compared directly.
std::chrono::nanoseconds ToNs(const timespec& ts) {
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::chrono::nanoseconds Now() {
    timespec ts{};
    // A realtime clock, because st_ctim is a wall-clock time; a monotonic reading would not
    // compare with it.
    clock_gettime(CLOCK_REALTIME, &ts);
    return ToNs(ts);
}

}  // namespace

ProfileCache::FileId ProfileCache::FileId::Of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool ProfileCache::FileId::operator==(const FileId& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

std::shared_ptr<const ParsedProfile> ProfileCache::Load(const std::string& path, CodePage cp) {
    struct stat st{};
    // Done before taking the lock, so a missing path or a folder returns at once and leaves the
    // cache untouched.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;

    std::lock_guard<std::mutex> lock(mutex_);
    Entry* entry = nullptr;
    // Entries are added only when this search finds none, all under the lock, so there is at most
    // one entry per path and code page.
    for (auto& e : entries_)
        if (e.path == path && e.cp == cp) entry = &e;
    // A racy entry never answers, even when its FileId still matches: the file may have changed
    // within the same timestamp tick.
    if (entry && !entry->racy && entry->id == FileId::Of(st)) {
        entry->lastUse = ++useClock_;
        return entry->profile;
    }

    // Taken before the open, so that a change landing during the read still falls inside the
    // window.
    const auto readStart = Now();
    UniqueFd fd;
    if (!OpenRegularFile(path, fd, st)) return nullptr;
    std::string bytes;
    if (!ReadToEnd(fd.get(), bytes, static_cast<std::size_t>(st.st_size), kMaxProfileBytes)) return nullptr;
    fd.reset();
    ++parseCount_;
    std::shared_ptr<const ParsedProfile> profile = ParseProfile(std::move(bytes), cp);

    // Example: a ctime 20 ms before readStart is later than readStart minus 50 ms, so the entry is
    // racy and the next Load reads the file again; a ctime two seconds old is not.
    const bool racy = ToNs(st.st_ctim) > readStart - kRacyWindow;
    if (!entry) {
        // Eviction drops the entry with the smallest lastUse, which is the one hit or stored
        // longest ago.
        if (entries_.size() >= kCacheSize) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->lastUse < oldest->lastUse) oldest = it;
            entries_.erase(oldest);
        }
        entries_.push_back({path, cp, {}, false, 0, nullptr});
        entry = &entries_.back();
    }
    // The id comes from st as it stands after OpenRegularFile, which was handed st.
    entry->id = FileId::Of(st);
    entry->racy = racy;
    entry->lastUse = ++useClock_;
    entry->profile = profile;
    return profile;
}

void ProfileCache::Forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
}

void ProfileCache::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

std::size_t ProfileCache::ParseCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return parseCount_;
}

}  // namespace platform
