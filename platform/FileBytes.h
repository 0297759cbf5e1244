#pragma once
// Whole-file reads and writes on descriptors, for the platform's own file code.
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Owns one file descriptor and closes it.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_;
};

// Opens a regular file for reading and gives its fstat. A folder, a pipe or a device is no
// regular file: false with errno EISDIR. O_NONBLOCK keeps a pipe from blocking the open.
// Otherwise false with the open's errno.
bool OpenRegularFile(const std::string& path, UniqueFd& fd, struct stat& st);

// Reads fd to its end into out; sizeHint is the size fstat gave (the file may have grown
// since). False with errno EFBIG when the file holds more than maxSize bytes, or with the
// read's errno.
bool ReadToEnd(int fd, std::string& out, std::size_t sizeHint, std::size_t maxSize);

// Writes all of data; false with the write's errno.
bool WriteFully(int fd, std::string_view data);

}  // namespace platform
