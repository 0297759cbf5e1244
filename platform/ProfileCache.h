#pragma once
// Parses of profile files kept while the files are unchanged, so that many reads of one
// file cost one read and one parse of it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/CodePage.h"

namespace platform {

struct ParsedProfile;

// Keeps the parses of the last few files read, each under the code page it was parsed
// with. A kept parse answers while the file has the same device, inode, size, mtime and
// ctime as when it was read, except a parse of a file changed just before its read: file
// times come from a coarse clock, so such a file may change again without any of these
// changing, and it is read again each time until the change has settled. Safe to use from
// several threads.
class ProfileCache {
public:
    ProfileCache() = default;
    ProfileCache(const ProfileCache&) = delete;
    ProfileCache& operator=(const ProfileCache&) = delete;

    // The parse of the file as it is now, or null when there is no regular file to read
    // (missing, a folder or a pipe, unreadable, larger than kMaxProfileBytes).
    std::shared_ptr<const ParsedProfile> Load(const std::string& path, CodePage cp);
    // Drops the parses of the file by this path (a writer calls it around its change).
    void Forget(const std::string& path);
    // Drops every parse: the next Load of any file reads and parses it afresh.
    void Clear();
    // How many times Load has read and parsed a file.
    std::size_t ParseCount() const;

private:
    // What identifies one state of a file; ctime also catches a change that restored the mtime.
    struct FileId {
        dev_t dev;
        ino_t ino;
        off_t size;
        timespec mtime, ctime;

        static FileId Of(const struct stat& st);
        bool operator==(const FileId& o) const;
    };
    struct Entry {
        std::string path;
        CodePage cp;
        FileId id;
        bool racy;  // changed too shortly before its read to be trusted
        std::uint64_t lastUse;
        std::shared_ptr<const ParsedProfile> profile;
    };

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t useClock_ = 0;
    std::size_t parseCount_ = 0;
};

}  // namespace platform
