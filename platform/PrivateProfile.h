#pragma once
// Our own private-profile (INI) reader and writer with the platform's rules: reads answered
// from the parses a ProfileCache keeps, writes that change one key in place and replace
// the file atomically. The file rules are in ProfileParse.h, the replacement's policy in
// AtomicFile.h.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/ProfileCache.h"

namespace platform {

// The key's text (or def when the file, section or key is missing) in at most bufSize-1
// bytes, never splitting a character of cp. The default loses the blanks the cut leaves at
// its end, as the platform's does.
std::string ReadProfileKey(ProfileCache& cache, CodePage cp, const std::string& section, const std::string& key,
                           const std::string& def, std::size_t bufSize, const std::string& fileName);

// Sets the key's text; false when the write is refused (read-only file, folder not
// writable, disk full, a text that would not read back as written, ...), and then the
// file is as it was.
bool WriteProfileKey(ProfileCache& cache, CodePage cp, const std::string& section, const std::string& key,
                     const std::string& value, const std::string& fileName);

// Answers many reads of one file from one parse: Get gives what ReadProfileKey gives for
// the file as it was at the first Get (or the first Get after Reset). Meant to live for
// one operation, within the life of its cache; not for use from several threads at once.
class PrivateProfileReader {
public:
    PrivateProfileReader(ProfileCache& cache, CodePage cp, std::string fileName);
    ~PrivateProfileReader();
    PrivateProfileReader(const PrivateProfileReader&);
    PrivateProfileReader& operator=(const PrivateProfileReader&);

    const std::string& FileName() const { return fileName_; }
    std::string Get(std::string_view section, std::string_view key, std::string_view def,
                    std::size_t bufSize);
    // Forgets the parse; the next Get looks at the file again.
    void Reset();

private:
    void Load();

    ProfileCache* cache_;
    CodePage cp_;
    std::string fileName_;
    bool loaded_ = false;
    std::shared_ptr<const ParsedProfile> profile_;  // null: no file to read
    // The last section asked for, as given: runs of reads in one section look it up once.
    std::string lastSection_;
    int lastSectionIndex_ = -1;
    bool haveLastSection_ = false;
};

}  // namespace platform
