/*
 * Opens a path, checks through the open descriptor that it names a regular file, then collects the
 * bytes until read reports the end.
 */
#include "Internal/FileContents.h"

#include <System/FileDescriptor.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Foundation {

ErrorOr<std::string> ReadRegularFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return Error::fromErrno("open " + path);
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        return Error::fromErrno("fstat " + path);
    }
    if (!S_ISREG(info.st_mode)) {
        return Error::fromCode(EINVAL, path + " is not a regular file");
    }
    std::string bytes;
    // The size is only a hint for the allocation. The loop stops at end of file, not at this
    // count, so a file that has grown since fstat is still read past it.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Error::fromErrno("read " + path);
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace Platform::Foundation
