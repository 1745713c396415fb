/*
 * Moves a cursor through the buffer until write() has taken everything; an error leaves the
 * earlier bytes written and their count unreported.
 */
#include "System/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace Platform {

ErrorOr<void> WriteAll(int fd, const void* bytes, std::size_t length) {
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (length > 0) {
        ssize_t n = ::write(fd, next, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Error::fromErrno("write");
        }
        // Going on here would leave length unchanged and could loop forever.
        if (n == 0) {
            return Error::fromCode(ENOSPC, "write");
        }
        next += n;
        length -= static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace Platform
