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

bool makeFolderFor(const std::string& path, std::string& error) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return true;
    }
    std::string folder;
    for (size_t i = 0; i <= slash; ++i) {
        if (path[i] == '/' && !folder.empty()) {
            if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
                error = "cannot create " + folder + ": " + std::strerror(errno);
                return false;
            }
        }
        folder += path[i];
    }
    return true;
}

// Only a socket is ever removed: a mistyped path must not delete someone's file.
bool clearStaleSocket(const std::string& path, const sockaddr_un& address, std::string& error) {
    // A socket left behind by a server that is gone is replaced; a live one is not.
    Platform::FileDescriptor probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        error = "another server is already serving " + path;
        return false;
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        ::unlink(path.c_str());
    }
    return true;
}

} // namespace

ListeningSocket::~ListeningSocket() {
    close();
}

ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept
    : fSocket(std::move(other.fSocket)), fPath(std::exchange(other.fPath, {})) {}

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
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

ListeningSocket ListeningSocket::open(const std::string& path, std::string& error) {
    ListeningSocket result;
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        error = "socket path is empty or too long: " + path;
        return result;
    }
    if (!makeFolderFor(path, error)) {
        return result;
    }
    Platform::FileDescriptor listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!listener) {
        error = std::string("socket: ") + std::strerror(errno);
        return result;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (!clearStaleSocket(path, address, error)) {
        return result;
    }
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        error = "bind " + path + ": " + std::strerror(errno);
        return result;
    }
    // Both the root daemon and ordinary users reach the served kernel.
    ::chmod(path.c_str(), 0666);
    if (::listen(listener.get(), 64) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        ::unlink(path.c_str());
        return result;
    }
    result.fSocket = std::move(listener);
    result.fPath = path;
    return result;
}

} // namespace IOKitServer
