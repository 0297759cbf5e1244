#pragma once
// Helpers shared by the fuzz targets: a failed check that libFuzzer reports as a crash,
// a scratch folder of the process's own, file bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz_support {

[[noreturn]] inline void Failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "\n*** check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond, what)                                               \
    do {                                                                     \
        if (!(cond)) ::fuzz_support::Failed(what, __FILE__, __LINE__);       \
    } while (0)

inline void RemoveTree(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string_view name(e->d_name);
                if (name != "." && name != "..") RemoveTree(path + "/" + e->d_name);
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// A folder of this process's own, on a memory file system where there is one (the writes
// under test sync every file), removed at exit. $QUILL_FUZZ_TMP chooses another parent.
inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        std::string parent = "/tmp";
        if (const char* env = std::getenv("QUILL_FUZZ_TMP"); env && *env) parent = env;
        else if (::access("/dev/shm", W_OK) == 0) parent = "/dev/shm";
        std::string tmpl = parent + "/quill-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return tmpl;
    }();
    static const bool cleanup = [] { return std::atexit([] { RemoveTree(ScratchDir()); }) == 0; }();
    (void)cleanup;
    return dir;
}

inline void WriteFileBytes(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0, "cannot create a scratch file");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        FUZZ_CHECK(n > 0, "cannot write a scratch file");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

inline std::string ReadFileBytes(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Names in the folder other than "." and "..".
inline int CountEntries(const std::string& dir) {
    int count = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string_view name(e->d_name);
            if (name != "." && name != "..") ++count;
        }
        ::closedir(d);
    }
    return count;
}

}  // namespace fuzz_support
