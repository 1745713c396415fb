#pragma once

// What an AuthorizationRef points at in the client: the token that names the authorization
// in `authd`.

#include <Security/Authorization.h>

#include <string>

struct AuthorizationOpaqueRef {
    AuthorizationExternalForm token;

    std::string tokenBytes() const { return std::string(token.bytes, sizeof(token.bytes)); }
};
