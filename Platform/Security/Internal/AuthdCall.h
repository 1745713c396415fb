#pragma once

// One request to `authd` and its reply, on a connection of its own.

#include "Security/Internal/AuthMessage.h"

#include <System/ErrorOr.h>
#include <System/MacTypes.h>

namespace Platform::Security {

struct AuthdReply {
    OSStatus status;
    std::vector<std::string> fields;
};

// authd's reply; fails when `authd` cannot be reached, is not root, or goes away.
ErrorOr<AuthdReply> callAuthd(const AuthMessage& request);

} // namespace Platform::Security
