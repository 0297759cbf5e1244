#pragma once
// Our own private-profile (INI) reader and writer with the platform's rules.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/CodePage.h"

namespace platform {

// Copies the key's text (or def when the file, section or key is missing) into at most
// bufSize-1 bytes, never splitting a double-byte character. Returns the text.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, std::size_t bufSize,
                                    const std::string& fileName, CodePage cp);

// Writes the key's text; false when the write is refused (read-only file, folder not
// writable, disk full, ...). The file is replaced atomically.
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& fileName, CodePage cp);

namespace detail {
struct ParsedProfile;
}

// Answers many reads of one file from one parse: Get gives what GetPrivateProfileString
// gives for the file as it was at the first Get (or the first Get after Reset). Meant to
// live for one operation; not for use from several threads at once.
class PrivateProfileReader {
public:
    PrivateProfileReader(std::string fileName, CodePage cp);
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

    std::string fileName_;
    bool loaded_ = false;
    CodePage cp_;
    std::shared_ptr<const detail::ParsedProfile> profile_;  // null: no file to read
    // The last section asked for, as given: runs of reads in one section look it up once.
    std::string lastSection_;
    int lastSectionIndex_ = -1;
    bool haveLastSection_ = false;
};

// For tests: how many times a file's bytes were parsed in this process (reads and writes).
std::size_t PrivateProfileParseCountForTests();
// For tests and benchmarks: forget every kept parse, so that the next read of any file
// reads and parses it afresh.
void PrivateProfileClearCacheForTests();

}  // namespace platform
