#include "Security/Internal/AuthdCall.h"

#include "Security/Internal/AuthProtocol.h"

#include <Security/Authorization.h>
#include <System/FileDescriptor.h>

#include <sys/auxv.h>
#include <sys/fsuid.h>
#include <unistd.h>

namespace Platform::Security {

namespace {

// A set-user-ID process reaches the socket (which its caller may name) only as its caller
// could: the path is looked up and the socket opened with the real user's rights on the
// file system (the file-system capabilities go with a non-root file-system user), so
// nobody reaches through it a socket only root may open.
ErrorOr<FileDescriptor> connectAsCaller(const std::string& path) {
    if (::getauxval(AT_SECURE) == 0) {
        return connectToAuthd(path);
    }
    const int oldUser = ::setfsuid(::getuid());
    const int oldGroup = ::setfsgid(::getgid());
    auto connection = connectToAuthd(path);
    ::setfsgid(static_cast<gid_t>(oldGroup));
    ::setfsuid(static_cast<uid_t>(oldUser));
    return connection;
}

} // namespace

ErrorOr<AuthdReply> callAuthd(const AuthMessage& request) {
    const FileDescriptor connection = TRY(connectAsCaller(authdSocketPath()));
    TRY(request.send(connection.get()));
    AuthMessage reply = TRY(AuthMessage::receive(connection.get()));
    return AuthdReply{reply.code, std::move(reply.fields)};
}

} // namespace Platform::Security
