#include <Security/Authorization.h>

OSStatus AuthorizationCreate(const AuthorizationRights*, const AuthorizationEnvironment*,
                             AuthorizationFlags, AuthorizationRef*) {
    return errAuthorizationInternal;
}
OSStatus AuthorizationFree(AuthorizationRef, AuthorizationFlags) {
    return errAuthorizationInternal;
}
OSStatus AuthorizationCopyRights(AuthorizationRef, const AuthorizationRights*,
                                 const AuthorizationEnvironment*, AuthorizationFlags,
                                 AuthorizationRights**) {
    return errAuthorizationInternal;
}
OSStatus AuthorizationFreeItemSet(AuthorizationItemSet*) {
    return errAuthorizationInternal;
}
OSStatus AuthorizationMakeExternalForm(AuthorizationRef, AuthorizationExternalForm*) {
    return errAuthorizationInternal;
}
OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm*, AuthorizationRef*) {
    return errAuthorizationInternal;
}
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef, const char*, AuthorizationFlags,
                                            char* const*, FILE**) {
    return errAuthorizationInternal;
}
OSStatus AuthorizationCopyPrivilegedReference(AuthorizationRef*, AuthorizationFlags) {
    return errAuthorizationInternal;
}
