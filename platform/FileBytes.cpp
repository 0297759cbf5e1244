/*
 * Descriptor-level helpers. UniqueFd closes the descriptor it holds when it is reset or destroyed.
 * OpenRegularFile opens a path and checks it with fstat. ReadToEnd grows a buffer until read
 * returns 0, with a size cap. WriteFully loops over partial writes. Every failure returns false
 * and leaves the reason in errno for the caller.
 */
#include "platform/FileBytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool OpenRegularFile(const std::string& path, UniqueFd& fd, struct stat& st) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    // A failed fstat is also reported as EISDIR, not with fstat's own errno.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Closing here leaves fd empty on every failure, so the caller never holds a half-checked
        // descriptor.
        fd.reset();
        errno = EISDIR;
        return false;
    }
    return true;
}

bool ReadToEnd(int fd, std::string& out, std::size_t sizeHint, std::size_t maxSize) {
    if (sizeHint > maxSize) {
        errno = EFBIG;
        return false;
    }
    // One byte over the hint, so that a file that has not grown ends in the first read.
    out.resize(sizeHint + 1);
    std::size_t total = 0;
    for (;;) {
        // Example: sizeHint 100 gives a 101-byte buffer. A file still 100 bytes long fills 100
        // bytes, then the next read returns 0. A file that grew to 150 fills all 101 bytes, which
        // reaches this point and doubles the buffer to 202.
        if (total == out.size()) {
            if (total > maxSize) {
                errno = EFBIG;
                return false;
            }
            // total is at least 1 here, because the buffer started at sizeHint+1, so the doubling
            // always grows it.
            out.resize(total * 2);
        }
        const ssize_t n = ::read(fd, out.data() + total, out.size() - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    out.resize(total);
    // This catches a file that ended past maxSize before the buffer filled up again.
    if (total > maxSize) {
        errno = EFBIG;
        return false;
    }
    return true;
}

bool WriteFully(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write only advances the view; the rest is written on the next pass.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace platform
