/*
 * Makes a UNIX-domain SOCK_SEQPACKET socket listen at a path and takes the path away again when
 * the socket is closed. open() works in a fixed order: length check, folders, socket, stale path,
 * bind, mode, listen. The object gets its path after the last step succeeds, so an open() that
 * fails after bind has to remove the path itself. From then on the destructor and move assignment
 * clean up through close(), and a move hands over descriptor and path together.
 */
#include "ListeningSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace IOKitServer {

namespace {

using Platform::Error;

// Makes each folder above the socket, outermost first: for /run/a/s it calls mkdir for /run and
// then /run/a. A path with no slash, or with its only slash in front, needs no folder.
Platform::ErrorOr<void> makeFolderFor(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return {};
    }
    std::string folder;
    for (size_t i = 0; i <= slash; ++i) {
        // At the leading slash of an absolute path the folder is still empty, and mkdir must not
        // be called with an empty name.
        if (path[i] == '/' && !folder.empty()) {
            if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
                return Error::fromErrno("cannot create " + folder);
            }
        }
        folder += path[i];
    }
    return {};
}

// Only a socket is ever removed: a mistyped path must not delete someone's file. The
// refusals are said in words alone.
Platform::ErrorOr<void> clearStaleSocket(const std::string& path, const sockaddr_un& address) {
    // A socket left behind by a server that is gone is replaced; a live one is not.
    Platform::FileDescriptor probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        return Error::fromCode(0, "another server is already serving " + path);
    }
    struct stat existing {};
    // lstat does not follow a symbolic link, so a link at the path is refused as something other
    // than a socket.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return Error::fromCode(0, path + " exists and is not a socket");
        }
        ::unlink(path.c_str());
    }
    return {};
}

} // namespace

ListeningSocket::~ListeningSocket() {
    close();
}

// Emptying the other object's path keeps its destructor from unlinking a path that now belongs to
// this one.
ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept
    : fSocket(std::move(other.fSocket)), fPath(std::exchange(other.fPath, {})) {}

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
    // Without this test, moving an object onto itself would close its socket and unlink its path.
    if (this != &other) {
        close();
        fSocket = std::move(other.fSocket);
        fPath = std::exchange(other.fPath, {});
    }
    return *this;
}

void ListeningSocket::close() {
    if (!fPath.empty() && fSocket.isValid()) {
        ::unlink(fPath.c_str());
    }
    fSocket.reset();
    fPath.clear();
}

Platform::ErrorOr<ListeningSocket> ListeningSocket::open(const std::string& path) {
    sockaddr_un address{};
    // The path must be shorter than sun_path, so that the zeroed address still ends in a zero byte
    // after the memcpy below, which copies no terminator.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return Error::fromCode(0, "socket path is empty or too long: " + path);
    }
    TRY(makeFolderFor(path));
    Platform::FileDescriptor listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!listener) {
        return Error::fromErrno("socket");
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    TRY(clearStaleSocket(path, address));
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return Error::fromErrno("bind " + path);
    }
    // Both the root daemon and ordinary users reach the served kernel.
    ::chmod(path.c_str(), 0666);
    if (::listen(listener.get(), 64) != 0) {
        // The error is taken before unlink, which may overwrite errno.
        const Error failed = Error::fromErrno("listen");
        ::unlink(path.c_str());
        return failed;
    }
    ListeningSocket result;
    result.fSocket = std::move(listener);
    result.fPath = path;
    return result;
}

} // namespace IOKitServer
