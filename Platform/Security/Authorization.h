#pragma once

// Authorization Services: references to authorizations held by the authorization service
// (`authd`), their 32-byte external form, the check of rights, and the start of a tool as
// root through the set-user-ID trampoline `authtrampoline`.

#include <System/MacTypes.h>

#include <cstddef>
#include <cstdio>

enum : OSStatus {
    errAuthorizationSuccess = 0,
    errAuthorizationInvalidSet = -60001,
    errAuthorizationInvalidRef = -60002,
    errAuthorizationInvalidTag = -60003,
    errAuthorizationInvalidPointer = -60004,
    errAuthorizationDenied = -60005,
    errAuthorizationCanceled = -60006,
    errAuthorizationInteractionNotAllowed = -60007,
    errAuthorizationInternal = -60008,
    errAuthorizationExternalizeNotAllowed = -60009,
    errAuthorizationInternalizeNotAllowed = -60010,
    errAuthorizationInvalidFlags = -60011,
    errAuthorizationToolExecuteFailure = -60031,
    errAuthorizationToolEnvironmentError = -60032,
    errAuthorizationBadAddress = -60033,
};

using AuthorizationFlags = UInt32;

enum : AuthorizationFlags {
    kAuthorizationFlagDefaults = 0,
    kAuthorizationFlagInteractionAllowed = 1u << 0,
    kAuthorizationFlagExtendRights = 1u << 1,
    kAuthorizationFlagPartialRights = 1u << 2,
    kAuthorizationFlagDestroyRights = 1u << 3,
    kAuthorizationFlagPreAuthorize = 1u << 4,
    kAuthorizationFlagNoData = 1u << 20,
};

// An opaque reference to an authorization; the pointee is private to the client library.
struct AuthorizationOpaqueRef;
using AuthorizationRef = const AuthorizationOpaqueRef*;

using AuthorizationString = const char*;

struct AuthorizationItem {
    AuthorizationString name;
    std::size_t valueLength;
    void* value;
    UInt32 flags;
};

struct AuthorizationItemSet {
    UInt32 count;
    AuthorizationItem* items;
};

using AuthorizationRights = AuthorizationItemSet;
using AuthorizationEnvironment = AuthorizationItemSet;

constexpr std::size_t kAuthorizationExternalFormLength = 32;

// Names an authorization to any process that presents it; opaque, raw bytes.
struct AuthorizationExternalForm {
    char bytes[kAuthorizationExternalFormLength];
};
static_assert(sizeof(AuthorizationExternalForm) == 32);

// Creates an authorization owned by the calling process. With `rights`, they are
// obtained at once as AuthorizationCopyRights would (kAuthorizationFlagExtendRights).
OSStatus AuthorizationCreate(const AuthorizationRights* rights,
                             const AuthorizationEnvironment* environment, AuthorizationFlags flags,
                             AuthorizationRef* authorization);

// Gives the reference back. With kAuthorizationFlagDestroyRights the authorization itself
// ends in the service, for every process that holds its external form.
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);

// Asks whether the authorization holds `rights`; with kAuthorizationFlagExtendRights the
// service may obtain them (with kAuthorizationFlagInteractionAllowed by asking the user).
// `authorizedRights`, when not null, receives the rights granted; free them with
// AuthorizationFreeItemSet.
OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* environment,
                                 AuthorizationFlags flags, AuthorizationRights** authorizedRights);

OSStatus AuthorizationFreeItemSet(AuthorizationItemSet* set);

OSStatus AuthorizationMakeExternalForm(AuthorizationRef authorization,
                                       AuthorizationExternalForm* extForm);

OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm* extForm,
                                             AuthorizationRef* authorization);

// Starts `pathToTool` as root, as a child of the caller, after obtaining
// kAuthorizationRightExecute (which may show the password dialog). `arguments` is a
// null-terminated list that follows the tool's path as argv[0]. `communicationsPipe`, when
// not null, receives a read-write stream connected to the tool's standard input and
// output; the caller may shut it down for writing, closes it with fclose and waits for
// the tool with waitpid.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe);

// In a tool started by AuthorizationExecuteWithPrivileges: the authorization its starter
// used. Call it before closing descriptors 3 and up.
OSStatus AuthorizationCopyPrivilegedReference(AuthorizationRef* authorization,
                                              AuthorizationFlags flags);

// This platform's own, for a tool that repairs its own file (there is no path to trust
// between the dialog and the repair): in a tool started by AuthorizationExecuteWithPrivileges,
// the folder it was started from, opened and checked before the dialog (the asking user's
// own folder, not a link, on a file system that honours set-user-ID); the caller owns the
// descriptor. -1 when there is none (a folder that is not so). Read once, before closing
// descriptors 3 and up.
int AuthorizationCopyPrivilegedToolFolder(void);
