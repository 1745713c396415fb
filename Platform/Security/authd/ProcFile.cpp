/*
 * Reads the start of one file below a process's /proc directory with a single successful read, and
 * reports a failed open or read with its errno and path.
 */
#include "ProcFile.h"

#include <System/FileDescriptor.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform::Security {

ErrorOr<std::string> readProcFile(pid_t pid, const std::string& name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return Error::fromErrno("open " + path);
    }
    char buffer[4096];
    ssize_t length = 0;
    // Only an interrupted read is repeated; end of file at once gives an empty string.
    while ((length = ::read(file.get(), buffer, sizeof(buffer))) < 0 && errno == EINTR) {
    }
    if (length < 0) {
        return Error::fromErrno("read " + path);
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace Platform::Security
