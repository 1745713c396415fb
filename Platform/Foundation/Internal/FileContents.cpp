/*
 * Opens the path, checks the file type on the open descriptor and then reads to the end of the
 * file, so the check and the bytes concern the same file even if the path is replaced meanwhile.
 */
#include "Internal/FileContents.h"

#include <System/FileDescriptor.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Foundation {

std::optional<std::string> ReadRegularFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    std::string bytes;
    // The size only saves reallocations: the loop stops at a read of 0, so a file that grows or
    // shrinks meanwhile still comes back as it was read.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace Platform::Foundation
