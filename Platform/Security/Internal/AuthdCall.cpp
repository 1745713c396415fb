/*
 * Gives each request a fresh connection and folds transport failures into one status, so callers
 * check a single value.
 */
#include "Security/Internal/AuthdCall.h"

#include "Security/Internal/AuthProtocol.h"

#include <Security/Authorization.h>
#include <System/FileDescriptor.h>

namespace Platform::Security {

AuthdReply callAuthd(const AuthMessage& request) {
    FileDescriptor connection(connectToAuthd(authdSocketPath()));
    if (!connection || !request.send(connection.get())) {
        return {errAuthorizationInternal, {}};
    }
    // A failure here leaves open whether authd already acted on the request.
    auto reply = AuthMessage::receive(connection.get());
    if (!reply) {
        return {errAuthorizationInternal, {}};
    }
    return {reply->code, std::move(reply->fields)};
}

} // namespace Platform::Security
