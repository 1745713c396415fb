#pragma once

// Runs client code as a test user and brings back what it reports: the body returns a
// text (for instance "status=-60005"), which travels back to the test over a pipe.

#include "AuthorizationWorld.h"

#include <Security/Authorization.h>

#include <string>

namespace TestSupport {

inline std::string runReporting(const AuthorizationWorld& world, const TestUser& who,
                                const std::function<std::string()>& body,
                                const std::map<std::string, std::string>& extraEnvironment = {}) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    const int status = world.runAs(
        who,
        [&] {
            ::close(report[0]);
            const std::string text = body();
            const bool written =
                ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            return written ? 0 : 1;
        },
        extraEnvironment);
    ::close(report[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(report[0], buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    if (status != 0) {
        text += " (client exit " + std::to_string(status) + ")";
    }
    return text;
}

inline std::string statusText(OSStatus status) {
    return std::to_string(status);
}

// Asks for one right with `flags` on a new authorization; the status.
inline OSStatus copyRight(const char* right, AuthorizationFlags flags,
                          AuthorizationRef authorization) {
    AuthorizationItem item{right, 0, nullptr, 0};
    AuthorizationRights rights{1, &item};
    return AuthorizationCopyRights(authorization, &rights, nullptr, flags, nullptr);
}

constexpr AuthorizationFlags kAsk =
    kAuthorizationFlagExtendRights | kAuthorizationFlagInteractionAllowed;

} // namespace TestSupport
