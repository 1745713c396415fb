#pragma once

// The privileged helper-tool support: the request protocol between an application and
// its helper tool (client side and tool side), and the placing and checking of the copy
// of the tool that runs as root.
//
// A request is one XML property-list dictionary, framed with its length; the response is
// another, optionally followed by open descriptors. The tool runs from a copy in the
// user's own folders; a fresh copy repairs itself once (root-owned, set-user-ID) through
// privileged execution, which asks for an administrator's password.

#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Authorization.h>

// Statuses of the helper-tool support (beyond errno values and the platform's codes).
enum : OSStatus {
    kHelperToolInternalErr = 5361,         // the tool failed, or was started wrongly
    kHelperToolDeniedErr = 5362,           // the user was refused the right to repair the tool
    kHelperToolCanceledErr = 5363,         // the user cancelled the password dialog
    kHelperToolUnknownErr = 5364,          // the tool could not start, crashed, or failed otherwise
    kHelperToolFolderUnsuitableErr = 5370, // the volume ignores ownership or set-user-ID
    kPosixPermissionsErr = 9801,           // chown refused with EPERM (ownership honoured)
};

// A helper tool's exit statuses.
enum {
    kHelperToolResultSuccess = 0,
    kHelperToolResultInternal = 1,
    kHelperToolResultDenied = 2,
    kHelperToolResultCanceled = 3,
    kHelperToolResultUnknown = 4,
};

// Reserved keys of requests and responses.
#define kMoreSecFileDescriptorsKey CFSTR("com.apple.dts.MoreIsBetter.MoreSec.FDs")
#define kMoreSecErrorNumberKey CFSTR("com.apple.dts.MoreIsBetter.MoreSec.ErrorNumber")

// The parts of the inherited state that MoreSecDestroyInheritedEnvironment keeps.
enum : unsigned int {
    kMoreSecKeepArg0Mask = 0x001,
    kMoreSecKeepEnvVarsMask = 0x002,
    kMoreSecKeepStdDescriptorsMask = 0x004,
    kMoreSecKeepHigherDescriptorsMask = 0x008,
    kMoreSecKeepSignalStateMask = 0x010,
    kMoreSecKeepCreationModeMask = 0x020,
    kMoreSecKeepPriorityMask = 0x040,
    kMoreSecKeepLimitsMask = 0x080,
    kMoreSecKeepWorkingDirMask = 0x100,
    kMoreSecKeepIntervalTimersMask = 0x200,
};

// ---- Client side ------------------------------------------------------------------------

// Runs request in the helper tool at helperTool under auth and blocks until the tool has
// exited. On success *response (null on entry) receives the response, whose descriptor
// array names descriptors that now belong to the caller. SIGPIPE must be ignored.
OSStatus MoreSecExecuteRequestInHelperTool(CFURLRef helperTool, AuthorizationRef auth,
                                           CFDictionaryRef request, CFDictionaryRef* response);

// The command's status in a response; coreFoundationUnknownErr when it is not there.
OSStatus MoreSecGetErrorFromResponse(CFDictionaryRef response);

// Status to tool exit status, and back.
int MoreSecErrorToHelperToolResult(OSStatus status);
OSStatus MoreSecHelperToolResultToError(int result);

// Closes every descriptor of a descriptor array; a null array does nothing.
void MoreSecCloseDescriptorArray(CFArrayRef descArray);

// ---- Placing and checking the tool's copy -------------------------------------------------

// Makes sure a usable copy of inBundle's auxiliary executable templateToolName exists at
// the user domain's place (folderType, subFolderName or none, toolName): a repaired copy
// that matches the template is reused, anything else is replaced by a fresh copy.
// kHelperToolFolderUnsuitableErr when the folder's volume ignores ownership or set-user-ID.
OSStatus MoreSecCopyHelperToolURLFromBundle(CFBundleRef inBundle, CFStringRef templateToolName,
                                            OSType folderType, CFStringRef subFolderName,
                                            CFStringRef toolName, CFURLRef* tool);

// Looks for a copy that looks repaired in every domain (then in the user's temporary
// items) before making one as above.
OSStatus MoreSecCopyHelperToolURLAndCheck(CFURLRef templateTool, OSType folderType,
                                          CFStringRef subFolderName, CFStringRef toolName,
                                          CFURLRef* tool);
OSStatus MoreSecCopyHelperToolURLAndCheckBundled(CFBundleRef inBundle, CFStringRef templateToolName,
                                                 OSType folderType, CFStringRef subFolderName,
                                                 CFStringRef toolName, CFURLRef* tool);

OSStatus MoreSecIsFolderIgnoringSetUID(const FSRef* folder, Boolean* ignoringSetUID);
OSStatus MoreSecIsFolderIgnoringOwnership(const FSRef* folder, Boolean* ignoringOwnership);

// ---- Tool side ----------------------------------------------------------------------------

// The authorization that privileged execution handed to this tool, or null.
AuthorizationRef MoreSecHelperToolCopyAuthRef(void);

// Resets the state inherited from whoever started the tool, except the parts whose keep
// bits are set. argv may be null only with kMoreSecKeepArg0Mask.
int MoreSecDestroyInheritedEnvironment(unsigned int whatToDubya, const char** argv);

int MoreSecPermanentlySetNonPrivilegedEUID(void);
int MoreSecTemporarilySetNonPrivilegedEUID(void);
int MoreSecSetPrivilegedEUID(void);

// The command procedure a tool supplies: may store a response (null on entry) and returns
// the command's status.
using MoreSecCommandProc = long (*)(AuthorizationRef auth, CFDictionaryRef request,
                                    CFDictionaryRef* response);

// The whole tool side of one run: reads the authorization and the request from fdIn,
// repairs the tool's file when it does not run as root, runs commandProc and answers on
// fdOut. Takes over auth. Returns the run's status.
OSStatus MoreSecHelperToolMain(int fdIn, int fdOut, AuthorizationRef auth,
                               MoreSecCommandProc commandProc, int argc, const char* argv[]);
