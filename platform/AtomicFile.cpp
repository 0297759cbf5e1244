#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <vector>

#include "platform/FileBytes.h"
#include "platform/FileTests.h"

namespace platform {

namespace {

// The file a replacement changes: the path, or where it points when it is a link.
struct Target {
    std::string path, dir, base;
};

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// As the kernel's protected_symlinks does in sticky folders: a link planted by someone
// else must not steer the write of this user (least of all root's) to another file.
bool MayFollow(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

constexpr int kMaxLinks = 40;

int ResolveTarget(const std::string& path, Target& t) {
    t.base = BaseOf(path);
    if (t.base.empty() || t.base == "." || t.base == "..") return EINVAL;
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat lst{};
        if (::lstat(current.c_str(), &lst) != 0) {
            // A new file at the path itself; a link that points nowhere is refused.
            if (errno == ENOENT && links == 0) break;
            return errno;
        }
        if (!S_ISLNK(lst.st_mode)) {
            if (!S_ISREG(lst.st_mode)) return EISDIR;
            break;
        }
        if (links == kMaxLinks) return ELOOP;
        // What the whole chain ends in, also through the links of /proc (/dev/stdout).
        struct stat end{};
        if (::stat(current.c_str(), &end) == 0 && !S_ISREG(end.st_mode)) return EISDIR;
        if (!MayFollow(lst)) return EPERM;
        std::string dest(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), dest.data(), dest.size());
        if (n < 0) return errno;
        if (n == 0 || static_cast<std::size_t>(n) == dest.size()) return ENAMETOOLONG;
        dest.resize(static_cast<std::size_t>(n));
        current = dest[0] == '/' ? dest : FolderOf(current) + "/" + dest;
    }
    t.path = current;
    t.dir = FolderOf(current);
    t.base = BaseOf(current);
    if (t.base.empty() || t.base == "." || t.base == "..") return EINVAL;
    return 0;
}

int CheckFolder(const std::string& dir) {
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (!IsWritableByUser(dir) || ::access(dir.c_str(), X_OK) != 0) return EACCES;
    return 0;
}

// The folder's turn: an exclusive flock on the folder, held while this object lives.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        while (fd_.get() >= 0 && ::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

private:
    UniqueFd fd_;
};

// Opens the file to be replaced, when there is one. The rename would replace even a
// read-only file, so the file's own rights are checked here.
int OpenCurrent(const std::string& path, UniqueFd& fd, struct stat& st, bool& exists) {
    exists = false;
    if (!OpenRegularFile(path, fd, st)) return errno == ENOENT ? 0 : errno;
    exists = true;
    return IsWritableByUser(path) ? 0 : EACCES;
}

// ---- temp files ----------------------------------------------------------------------------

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
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The pid keeps forked children that share the generator's state apart.
    rng.seed(rng() ^ static_cast<std::uint64_t>(::getpid()) ^
             (static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec)));
    std::string s;
    for (std::size_t i = 0; i < kTempRandomChars; ++i) s += kChars[rng() % (sizeof kChars - 1)];
    return s;
}

// Removes temp files of writers that died before their rename. A live writer holds a lock
// on its temp file for as long as the file has its temp name.
void RemoveStaleTemps(const std::string& dir, const std::string& prefix) {
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
        UniqueFd fd(::openat(dfd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st{}, now{};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Only the file this lock is on: another writer may have put a new one by this name.
        if (::fstatat(dfd.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev)
            ::unlinkat(dfd.get(), name.c_str(), 0);
    }
}

// ---- the replacement -------------------------------------------------------------------

constexpr int kRetry = -1;

// One try: 0, an errno value, or kRetry when another writer took the temp file away.
int ReplaceOnce(const Target& t, const std::string& prefix, std::string_view bytes, const struct stat* original,
                bool* writing) {
    UniqueFd fd;
    std::string temp;
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
        temp = t.dir + "/" + prefix + RandomSuffix();
        // A new file gets the usual mode of a new file (0666 less the umask); a replacement
        // is private until it has the old file's owner and mode.
        fd.reset(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, original ? 0600 : 0666));
        if (fd.get() < 0 && errno != EEXIST) return errno;
    }
    if (fd.get() < 0) return EEXIST;
    if (writing) *writing = true;

    const auto fail = [&](int err) {
        ::unlink(temp.c_str());
        return err;
    };
    struct stat st{};
    if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0) return fail(errno);
    // Between the open and the lock another writer may have taken this file for a dead
    // writer's and removed it; then start over with a new one.
    if (st.st_nlink == 0) return kRetry;

    if (original) {
        if (::geteuid() == 0) {
            if (::fchown(fd.get(), original->st_uid, original->st_gid) != 0) return fail(errno);
        } else if (original->st_gid != st.st_gid) {
            (void)::fchown(fd.get(), static_cast<uid_t>(-1), original->st_gid);  // only if we may
        }
        // Never the set-id or sticky bits: a planted set-id file must not come out as a
        // set-id program of the writer's.
        if (::fchmod(fd.get(), original->st_mode & 0777) != 0) return fail(errno);
    }
    if (!WriteFully(fd.get(), bytes) || ::fsync(fd.get()) != 0) return fail(errno);
    if (::rename(temp.c_str(), t.path.c_str()) != 0) {
        const int err = fail(errno);
        if (err == EPERM) return EACCES;  // a sticky folder's file of another user; EPERM means a link
        return err == ENOENT ? kRetry : err;
    }
    UniqueFd dfd(::open(t.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems cannot sync a folder at all; that is no failure of this write.
    if (dfd.get() >= 0 && ::fsync(dfd.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

int ReplaceTarget(const Target& t, std::string_view bytes, const struct stat* original, bool* writing = nullptr) {
    const std::string prefix = TempPrefix(t.base);
    RemoveStaleTemps(t.dir, prefix);
    for (int round = 0; round < 3; ++round)
        if (const int result = ReplaceOnce(t, prefix, bytes, original, writing); result != kRetry) return result;
    return EAGAIN;
}

}  // namespace

int ReplaceFileAtomically(const std::string& path, std::string_view bytes, bool* writing) {
    if (writing) *writing = false;
    Target t;
    if (const int err = ResolveTarget(path, t)) return err;
    if (const int err = CheckFolder(t.dir)) return err;
    FolderLock turn(t.dir);
    UniqueFd fd;
    struct stat st{};
    bool exists = false;
    if (const int err = OpenCurrent(t.path, fd, st, exists)) {
        if (writing) *writing = exists;  // the file itself refuses
        return err;
    }
    fd.reset();
    return ReplaceTarget(t, bytes, exists ? &st : nullptr, writing);
}

int EditFileAtomically(const std::string& path, std::size_t maxSize, const FileEdit& edit) {
    Target t;
    if (const int err = ResolveTarget(path, t)) return err;
    if (const int err = CheckFolder(t.dir)) return err;
    FolderLock turn(t.dir);
    struct stat st{};
    bool exists = false;
    std::optional<std::string> current;
    {
        UniqueFd fd;
        if (const int err = OpenCurrent(t.path, fd, st, exists)) return err;
        if (exists) {
            current.emplace();
            if (!ReadToEnd(fd.get(), *current, static_cast<std::size_t>(st.st_size), maxSize)) return errno;
        }
    }
    const std::optional<std::string> bytes = edit(std::move(current));
    if (!bytes) return ECANCELED;
    return ReplaceTarget(t, *bytes, exists ? &st : nullptr);
}

void IgnoreFileSizeLimitSignal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace platform
