#pragma once

// Where a failure beneath Authorization Services becomes the status its calls return.

#include <Security/Authorization.h>
#include <System/Error.h>

namespace Platform::Security {

// The platform has one status for every failure below its calls, whatever the errno: authd
// out of reach or not root's, a peer that went away or said something that is no message,
// no descriptor, process or memory to spare. A refusal is authd's own reply, not an Error.
inline OSStatus osStatusFor(const Error&) {
    return errAuthorizationInternal;
}

} // namespace Platform::Security
