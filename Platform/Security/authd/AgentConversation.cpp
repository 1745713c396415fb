/*
 * Zeroes the password's bytes when a dialog's answer is destroyed.
 */
#include "AgentConversation.h"

#include <string.h>

namespace Platform::Security {

DialogAnswer::~DialogAnswer() {
    ::explicit_bzero(password.data(), password.size());
}

} // namespace Platform::Security
