/*
 * Implements the client side of authorizations that live in authd, reached with one callAuthd
 * request per operation. A reference here is just a heap object around the 32-byte token that
 * authd issued; the token is the first field of each later request about it. Creating, validating,
 * destroying and checking rights go to the service, while making the external form only copies the
 * token. A failure to reach authd and a refusal by authd both come back as an OSStatus through
 * replyStatus.
 */
#include <Security/Authorization.h>

#include "Security/Internal/AuthProtocol.h"
#include "Security/Internal/AuthdCall.h"
#include "Security/Internal/AuthorizationStatus.h"
#include "Security/Internal/AuthorizationToken.h"

#include <cstdlib>
#include <cstring>
#include <new>

using namespace Platform::Security;

namespace {

constexpr AuthorizationFlags kKnownFlags =
    kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights |
    kAuthorizationFlagPartialRights | kAuthorizationFlagDestroyRights |
    kAuthorizationFlagPreAuthorize | kAuthorizationFlagNoData;

// authd's status for the request, or the status of what kept it from answering.
OSStatus replyStatus(const Platform::ErrorOr<AuthdReply>& reply) {
    return reply.isError() ? osStatusFor(reply.error()) : reply->status;
}

// Copies a full 32 bytes whatever the size of `token`, so callers must make sure of the length
// first. The result is null when memory runs out, and AuthorizationFree deletes it.
AuthorizationRef makeReference(const std::string& token) {
    auto* reference = new (std::nothrow) AuthorizationOpaqueRef;
    if (reference != nullptr) {
        std::memcpy(reference->token.bytes, token.data(), sizeof(reference->token.bytes));
    }
    return reference;
}

// A set of copies of `names`, freed by AuthorizationFreeItemSet.
AuthorizationItemSet* makeItemSet(const std::vector<std::string>& names) {
    auto* set = static_cast<AuthorizationItemSet*>(std::calloc(1, sizeof(AuthorizationItemSet)));
    if (set == nullptr) {
        return nullptr;
    }
    // An empty list yields a set with null items and count 0. Skipping calloc matters here, since
    // a request for zero items may return null and would look like a failure.
    if (!names.empty()) {
        set->items =
            static_cast<AuthorizationItem*>(std::calloc(names.size(), sizeof(AuthorizationItem)));
        if (set->items == nullptr) {
            std::free(set);
            return nullptr;
        }
    }
    for (const auto& name : names) {
        char* copy = ::strdup(name.c_str());
        if (copy == nullptr) {
            AuthorizationFreeItemSet(set);
            return nullptr;
        }
        // The count grows only with a stored copy, so when a later strdup fails
        // AuthorizationFreeItemSet frees just the names made so far. The value pointers are still
        // null from calloc, which free accepts.
        set->items[set->count++].name = copy;
    }
    return set;
}

} // namespace

// Obtains the token first and the rights second, because the rights request needs a reference to
// name. `*authorization` is written only on success. Null or empty `rights` skip the second
// request.
OSStatus AuthorizationCreate(const AuthorizationRights* rights,
                             const AuthorizationEnvironment* environment, AuthorizationFlags flags,
                             AuthorizationRef* authorization) {
    if ((flags & ~kKnownFlags) != 0) {
        return errAuthorizationInvalidFlags;
    }
    AuthMessage request{kRequestCreate, {}};
    appendDisplayVariables(request.fields);
    const auto reply = callAuthd(request);
    if (const OSStatus status = replyStatus(reply); status != errAuthorizationSuccess) {
        return status;
    }
    // makeReference copies without a length check, so a reply of any other shape must stop here.
    if (reply->fields.size() != 1 || reply->fields[0].size() != kAuthorizationExternalFormLength) {
        return errAuthorizationInternal;
    }
    AuthorizationRef created = makeReference(reply->fields[0]);
    if (created == nullptr) {
        return errAuthorizationInternal;
    }
    if (rights != nullptr && rights->count > 0) {
        // Extending is implied when creating with rights: flags 1 (interaction allowed) go out as
        // 1 | 2 = 3.
        const OSStatus status = AuthorizationCopyRights(
            created, rights, environment, flags | kAuthorizationFlagExtendRights, nullptr);
        if (status != errAuthorizationSuccess) {
            // The caller never receives this reference, so the authorization is ended in authd as
            // well instead of being left there without an owner.
            AuthorizationFree(created, kAuthorizationFlagDestroyRights);
            return status;
        }
    }
    if (authorization != nullptr) {
        *authorization = created;
    } else {
        // Asked only to obtain the rights; nobody can use them afterwards.
        AuthorizationFree(created, kAuthorizationFlagDestroyRights);
    }
    return errAuthorizationSuccess;
}

// A null reference or a flag other than DestroyRights returns early and frees nothing. Past those
// checks the local reference is gone even when authd reports an error, so the caller must not use
// or free it again whatever that status says.
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) {
    if (authorization == nullptr) {
        return errAuthorizationInvalidRef;
    }
    if ((flags & ~kAuthorizationFlagDestroyRights) != 0) {
        return errAuthorizationInvalidFlags;
    }
    OSStatus status = errAuthorizationSuccess;
    if ((flags & kAuthorizationFlagDestroyRights) != 0) {
        status = replyStatus(callAuthd({kRequestDestroy, {authorization->tokenBytes()}}));
    }
    delete authorization;
    return status;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment*, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights) {
    if (authorization == nullptr) {
        return errAuthorizationInvalidRef;
    }
    if ((flags & ~kKnownFlags) != 0) {
        return errAuthorizationInvalidFlags;
    }
    // Null items are accepted when the count is 0; the request then carries no rights.
    if (rights == nullptr || (rights->count > 0 && rights->items == nullptr)) {
        return errAuthorizationInvalidSet;
    }
    // The order of fields is the protocol: token, flags as decimal text, an empty program, four
    // display variables, then the rights. The first right is therefore field 7 counting from 0,
    // and the display variables must be appended before the loop.
    AuthMessage request{kRequestCopyRights,
                        {authorization->tokenBytes(), std::to_string(flags), std::string()}};
    appendDisplayVariables(request.fields);
    for (UInt32 i = 0; i < rights->count; ++i) {
        if (rights->items[i].name == nullptr) {
            return errAuthorizationInvalidTag;
        }
        request.fields.emplace_back(rights->items[i].name);
    }
    const auto reply = callAuthd(request);
    if (const OSStatus status = replyStatus(reply); status != errAuthorizationSuccess) {
        return status;
    }
    if (authorizedRights != nullptr) {
        *authorizedRights = makeItemSet(reply->fields);
        if (*authorizedRights == nullptr) {
            return errAuthorizationInternal;
        }
    }
    return errAuthorizationSuccess;
}

// Releases everything with free, so names, values, the items array and the set itself must come
// from malloc's family, as they do in makeItemSet.
OSStatus AuthorizationFreeItemSet(AuthorizationItemSet* set) {
    if (set == nullptr) {
        return errAuthorizationInvalidSet;
    }
    for (UInt32 i = 0; i < set->count; ++i) {
        std::free(const_cast<char*>(set->items[i].name));
        std::free(set->items[i].value);
    }
    std::free(set->items);
    std::free(set);
    return errAuthorizationSuccess;
}

OSStatus AuthorizationMakeExternalForm(AuthorizationRef authorization,
                                       AuthorizationExternalForm* extForm) {
    if (authorization == nullptr) {
        return errAuthorizationInvalidRef;
    }
    if (extForm == nullptr) {
        return errAuthorizationInvalidPointer;
    }
    *extForm = authorization->token;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm* extForm,
                                             AuthorizationRef* authorization) {
    if (extForm == nullptr || authorization == nullptr) {
        return errAuthorizationInvalidPointer;
    }
    // The token is raw bytes and may contain zeros, so the length is given explicitly.
    const std::string token(extForm->bytes, sizeof(extForm->bytes));
    // authd must know the token as a live authorization before a reference is built around it.
    const OSStatus status = replyStatus(callAuthd({kRequestValidate, {token}}));
    if (status != errAuthorizationSuccess) {
        return status;
    }
    AuthorizationRef created = makeReference(token);
    if (created == nullptr) {
        return errAuthorizationInternal;
    }
    *authorization = created;
    return errAuthorizationSuccess;
}
