#pragma once
// Questions about files that the platform's own code asks.
#include <string>

namespace platform {

// True only for an existing regular file (a folder does not count).
bool FileExists(const std::string& path);

// True when the user may change the file: a file with no write bit at all counts as
// read-only also for root, like the read-only attribute on the original platform.
bool IsWritableByUser(const std::string& path);

}  // namespace platform
