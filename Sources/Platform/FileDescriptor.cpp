/*
 * Closes and writes raw POSIX descriptors, returning error numbers instead of throwing, so both
 * can run in destructors and noexcept code.
 */
#include "Platform/FileDescriptor.hpp"

#include <cerrno>
#include <unistd.h>

namespace Platform {

int FileDescriptor::close() noexcept {
    // Cleared before closing, so a failed close is never retried.
    const int fd = std::exchange(fd_, -1);
    if (fd < 0 || ::close(fd) == 0) {
        return 0;
    }
    return errno;
}

int writeAll(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of zero bytes counts as EIO so the loop cannot spin forever.
            return n < 0 ? errno : EIO;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace Platform
