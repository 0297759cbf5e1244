#pragma once
// Our own private-profile (INI) reader and writer with the platform's rules.
#include <cstddef>
#include <string>

namespace platform {

// Copies the key's text (or def when the file, section or key is missing) into at most
// bufSize-1 bytes, never splitting a double-byte character. Returns the text.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, std::size_t bufSize,
                                    const std::string& fileName);

// Writes the key's text; false when the write is refused (read-only file, folder not
// writable, disk full, ...). The file is replaced atomically.
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& fileName);

// For tests: how many times a file's bytes were parsed in this process (reads and writes).
std::size_t PrivateProfileParseCountForTests();

}  // namespace platform
