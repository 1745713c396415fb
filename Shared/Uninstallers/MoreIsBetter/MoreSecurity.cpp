#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"

#include "Shared/Uninstallers/MoreIsBetter/MoreCFQ.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreSecRepairedImage.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

#include <System/PlatformAssert.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The source named in the client's diagnostics.
constexpr const char* kMoreSecuritySource = "Shared/Uninstallers/MoreIsBetter/MoreSecurity";

// A framed dictionary holds at most this many bytes of property list.
constexpr UInt32 kMaximumFrameLength = 1024 * 1024;

constexpr std::size_t kPathSize = 1024;

// ---- Framing and descriptors ----------------------------------------------------------

// The platform's long is 32 bits wide where these records were defined: the hexadecimal
// shows the status's own 32 bits, as there.
void LogClientStep(int step, OSStatus err) {
    if (err != noErr) {
        std::fprintf(stderr, "%s:%d: error %ld (%lX)", kMoreSecuritySource, step,
                     static_cast<long>(err), static_cast<unsigned long>(static_cast<UInt32>(err)));
    }
}

// The descriptor an element of a descriptor array names, or -1 for anything but a number
// holding a non-negative int.
int DescriptorOfElement(CFTypeRef element) {
    int fd = -1;
    if (element == nullptr || CFGetTypeID(element) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(element), kCFNumberIntType, &fd) || fd < 0) {
        return -1;
    }
    return fd;
}

OSStatus WriteDictionaryToDescriptor(CFDictionaryRef dict, int fdOut) {
    PLATFORM_ASSERT(dict != NULL);
    PLATFORM_ASSERT(fdOut >= 0);
    CFDataRef dictData = CFPropertyListCreateXMLData(nullptr, dict);
    OSStatus err = CFQError(dictData);
    UInt8* buffer = nullptr;
    std::size_t bufferSize = 0;
    if (err == noErr) {
        UInt32 dictSize = static_cast<UInt32>(CFDataGetLength(dictData));
        bufferSize = dictSize + sizeof(dictSize);
        buffer = static_cast<UInt8*>(std::malloc(bufferSize));
        if (buffer == nullptr) {
            err = memFullErr;
        } else {
            std::memcpy(buffer, &dictSize, sizeof(dictSize));
            std::memcpy(buffer + sizeof(dictSize), CFDataGetBytePtr(dictData), dictSize);
        }
    }
    if (err == noErr) {
        err = MoreUNIXWrite(fdOut, buffer, bufferSize, nullptr);
    }
    std::free(buffer);
    CFQRelease(dictData);
    return err;
}

OSStatus CopyDictionaryFromDescriptor(int fdIn, CFDictionaryRef* dictResult) {
    PLATFORM_ASSERT(fdIn >= 0);
    PLATFORM_ASSERT(dictResult != NULL);
    PLATFORM_ASSERT(*dictResult == NULL);
    UInt32 dictSize = 0;
    OSStatus err = MoreUNIXRead(fdIn, &dictSize, sizeof(dictSize), nullptr);
    if (err == noErr && dictSize == 0) {
        err = paramErr;
    } else if (err == noErr && dictSize > kMaximumFrameLength) {
        err = memFullErr;
    }
    UInt8* dictBuffer = nullptr;
    if (err == noErr) {
        dictBuffer = static_cast<UInt8*>(std::malloc(dictSize));
        err = dictBuffer != nullptr ? OSStatus{noErr} : OSStatus{memFullErr};
    }
    if (err == noErr) {
        err = MoreUNIXRead(fdIn, dictBuffer, dictSize, nullptr);
    }
    CFDataRef dictData = nullptr;
    CFPropertyListRef dict = nullptr;
    if (err == noErr) {
        dictData = CFDataCreateWithBytesNoCopy(nullptr, dictBuffer, static_cast<CFIndex>(dictSize),
                                               kCFAllocatorNull);
        err = CFQError(dictData);
    }
    if (err == noErr) {
        dict =
            CFPropertyListCreateFromXMLData(nullptr, dictData, kCFPropertyListImmutable, nullptr);
        err = CFQError(dict);
    }
    if (err == noErr && CFGetTypeID(dict) != CFDictionaryGetTypeID()) {
        err = paramErr;
    }
    CFQRelease(dictData);
    std::free(dictBuffer);
    if (err == noErr) {
        *dictResult = static_cast<CFDictionaryRef>(dict);
    } else {
        CFQRelease(dict);
    }
    PLATFORM_ASSERT((err == noErr) == (*dictResult != NULL));
    return err;
}

OSStatus WriteDictionaryAndDescriptors(CFDictionaryRef dict, int fdOut) {
    PLATFORM_ASSERT(dict != NULL);
    PLATFORM_ASSERT(fdOut >= 0);
    OSStatus err = WriteDictionaryToDescriptor(dict, fdOut);
    CFTypeRef descArray = nullptr;
    if (err == noErr) {
        descArray = CFDictionaryGetValue(dict, kMoreSecFileDescriptorsKey);
    }
    if (err == noErr && descArray != nullptr) {
        if (CFGetTypeID(descArray) != CFArrayGetTypeID()) {
            err = EINVAL;
        }
        CFIndex count = err == noErr ? CFArrayGetCount(static_cast<CFArrayRef>(descArray)) : 0;
        for (CFIndex i = 0; err == noErr && i < count; ++i) {
            int fd =
                DescriptorOfElement(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(descArray), i));
            err = fd >= 0 ? MoreUNIXWriteDescriptor(fdOut, fd) : EINVAL;
        }
    }
    return err;
}

OSStatus CopyDictionaryTranslatingDescriptors(int fdIn, CFDictionaryRef* dictResult) {
    PLATFORM_ASSERT(fdIn >= 0);
    PLATFORM_ASSERT(dictResult != NULL);
    PLATFORM_ASSERT(*dictResult == NULL);
    CFDictionaryRef receivedDict = nullptr;
    OSStatus err = CopyDictionaryFromDescriptor(fdIn, &receivedDict);
    CFTypeRef receivedArray = nullptr;
    if (err == noErr) {
        receivedArray = CFDictionaryGetValue(receivedDict, kMoreSecFileDescriptorsKey);
    }
    if (err != noErr || receivedArray == nullptr) {
        *dictResult = receivedDict;
        return err;
    }
    if (CFGetTypeID(receivedArray) != CFArrayGetTypeID()) {
        err = kCFQWrongTypeErr;
    }
    // The sender's numbers mean nothing here, but an element that could name no
    // descriptor means the sender is not speaking this protocol: nothing is received.
    CFIndex count = err == noErr ? CFArrayGetCount(static_cast<CFArrayRef>(receivedArray)) : 0;
    for (CFIndex i = 0; err == noErr && i < count; ++i) {
        if (DescriptorOfElement(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(receivedArray), i)) <
            0) {
            err = EINVAL;
        }
    }
    CFMutableArrayRef translatedArray = nullptr;
    CFMutableDictionaryRef translatedDict = nullptr;
    if (err == noErr) {
        err = CFQArrayCreateMutable(&translatedArray);
    }
    if (err == noErr) {
        translatedDict = CFDictionaryCreateMutableCopy(nullptr, 0, receivedDict);
        err = CFQError(translatedDict);
    }
    for (CFIndex i = 0; err == noErr && i < count; ++i) {
        int fd = -1;
        err = MoreUNIXReadDescriptor(fdIn, &fd);
        if (err == noErr) {
            CFNumberRef fdNum = CFNumberCreate(nullptr, kCFNumberIntType, &fd);
            err = CFQError(fdNum);
            if (err == noErr) {
                CFArrayAppendValue(translatedArray, fdNum);
                CFRelease(fdNum);
            } else {
                int junk = MoreUNIXErrno(::close(fd));
                PLATFORM_ASSERT(junk == 0);
            }
        }
    }
    if (err == noErr) {
        CFDictionarySetValue(translatedDict, kMoreSecFileDescriptorsKey, translatedArray);
        *dictResult = translatedDict;
        translatedDict = nullptr;
    } else {
        MoreSecCloseDescriptorArray(translatedArray);
    }
    CFQRelease(translatedDict);
    CFQRelease(translatedArray);
    CFQRelease(receivedDict);
    PLATFORM_ASSERT((err == noErr) == (*dictResult != NULL));
    return err;
}

// The exchange broke off because the other end went away. Linux reports a peer that
// closed while our bytes were still unread as ECONNRESET where the platform gives EPIPE;
// either way the other end's exit status tells why.
bool IsClosedStream(OSStatus err) {
    return err == EPIPE || err == ECONNRESET;
}

void CheckWaitForDebuggerInterference(int* waitResult, pid_t pid, int* status) {
    if (*waitResult == EINTR || *waitResult == ECHILD) {
        *waitResult = MoreUNIXErrno(::waitpid(pid, status, 0));
    }
}

// A child's wait status as a status: a signal gives kHelperToolUnknownErr, an exit its
// status through the mapping. step, when given, is the client's diagnostic base.
OSStatus DecodeChildExit(int status, bool logSteps) {
    OSStatus err = noErr;
    if ((status & 0x7f) != 0) {
        err = kHelperToolUnknownErr;
        if (logSteps) {
            LogClientStep(2298, err);
        }
    } else {
        err = MoreSecHelperToolResultToError((status >> 8) & 0xff);
        if (logSteps) {
            LogClientStep(2304, err);
        }
    }
    return err;
}

void CloseDescriptorChecked(int fd) {
    int junk = MoreUNIXErrno(::close(fd));
    PLATFORM_ASSERT(junk == 0);
}

// A caller started with descriptor 0 or 1 closed gets a socket end there. The child's
// dup2 of an end onto its own number would keep close-on-exec, and the tool would lose
// its channel; an end on 0, 1 or 2 would also be overwritten by the other's dup2. So both
// ends live above 2. On failure *fd stays open where it was, for the caller to close.
OSStatus MoveAboveStandardDescriptors(int* fd) {
    if (*fd > STDERR_FILENO) {
        return noErr;
    }
    const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
        return errno;
    }
    CloseDescriptorChecked(*fd);
    *fd = moved;
    return noErr;
}

} // namespace

// ---- Client side ------------------------------------------------------------------------

OSStatus MoreSecExecuteRequestInHelperTool(CFURLRef helperTool, AuthorizationRef auth,
                                           CFDictionaryRef request, CFDictionaryRef* response) {
    PLATFORM_ASSERT(helperTool != NULL);
    PLATFORM_ASSERT(auth != NULL);
    PLATFORM_ASSERT(request != NULL);
    PLATFORM_ASSERT(response != NULL);
    PLATFORM_ASSERT(*response == NULL);

    OSStatus err = noErr;
    char toolPath[kPathSize];
    AuthorizationExternalForm extAuth;
    int fdChild = -1;
    int fdParent = -1;
    pid_t childPID = -1;

    // 1, 2: the tool's path and the authorization's external form.
    if (!CFURLGetFileSystemRepresentation(helperTool, true, reinterpret_cast<UInt8*>(toolPath),
                                          sizeof(toolPath))) {
        err = coreFoundationUnknownErr;
    }
    if (err == noErr) {
        err = AuthorizationMakeExternalForm(auth, &extAuth);
    }
    LogClientStep(2155, err);

    // 3: the channel. Close-on-exec, so that no other child of this process holds it.
    if (err == noErr) {
        int comm[2];
        err = MoreUNIXErrno(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, comm));
        if (err == noErr) {
            fdChild = comm[0];
            fdParent = comm[1];
            err = MoveAboveStandardDescriptors(&fdChild);
        }
        if (err == noErr) {
            err = MoveAboveStandardDescriptors(&fdParent);
        }
    }
    LogClientStep(2173, err);

    // 4: the child only moves its end onto its standard input and output and executes the
    // tool; a child that cannot exits with the status that its errno maps to.
    if (err == noErr) {
        char* const toolArgs[] = {toolPath, nullptr};
        childPID = ::vfork();
        if (childPID == 0) {
            if (::dup2(fdChild, STDIN_FILENO) < 0 || ::dup2(fdChild, STDOUT_FILENO) < 0) {
                ::_exit(MoreSecErrorToHelperToolResult(errno));
            }
            if (fdChild > STDOUT_FILENO) {
                ::close(fdChild);
            }
            if (fdParent > STDOUT_FILENO) {
                ::close(fdParent);
            }
            ::execv(toolPath, toolArgs);
            ::_exit(MoreSecErrorToHelperToolResult(errno));
        }
        if (childPID < 0) {
            err = errno;
            childPID = -1;
        }
    }
    LogClientStep(2217, err);

    // 5
    if (fdChild != -1) {
        CloseDescriptorChecked(fdChild);
        fdChild = -1;
    }
    // 6, 7, 8: the external form, the request, and the end of the request.
    if (err == noErr) {
        err = MoreUNIXWrite(fdParent, &extAuth, sizeof(extAuth), nullptr);
    }
    LogClientStep(2233, err);
    if (err == noErr) {
        err = WriteDictionaryToDescriptor(request, fdParent);
    }
    LogClientStep(2237, err);
    if (err == noErr) {
        err = MoreUNIXErrno(::shutdown(fdParent, SHUT_WR));
    }
    LogClientStep(2249, err);
    // 9
    if (err == noErr) {
        err = CopyDictionaryTranslatingDescriptors(fdParent, response);
    }
    LogClientStep(2257, err);
    // 10
    if (fdParent != -1) {
        CloseDescriptorChecked(fdParent);
        fdParent = -1;
    }
    // 11, 12: the tool's exit decides when the exchange failed only for its ending early.
    if (childPID != -1) {
        int status = 0;
        int waitResult = MoreUNIXErrno(::waitpid(childPID, &status, 0));
        CheckWaitForDebuggerInterference(&waitResult, childPID, &status);
        if (err == noErr) {
            err = waitResult;
        }
        LogClientStep(2283, err);
        if (err == noErr || IsClosedStream(err)) {
            err = DecodeChildExit(status, true);
        }
    }
    // A tool that hung up without a whole response and then exited 0 has not answered.
    if (err == noErr && *response == nullptr) {
        err = EPIPE;
    }
    // 13
    if (err != noErr && *response != nullptr) {
        MoreSecCloseDescriptorArray(
            static_cast<CFArrayRef>(CFDictionaryGetValue(*response, kMoreSecFileDescriptorsKey)));
        CFRelease(*response);
        *response = nullptr;
    }
    PLATFORM_ASSERT((err == noErr) == (*response != NULL));
    return err;
}

OSStatus MoreSecGetErrorFromResponse(CFDictionaryRef response) {
    PLATFORM_ASSERT(response != NULL);
    CFTypeRef number = CFDictionaryGetValue(response, kMoreSecErrorNumberKey);
    SInt32 value = 0;
    if (number == nullptr || CFGetTypeID(number) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &value)) {
        return coreFoundationUnknownErr;
    }
    return value;
}

int MoreSecErrorToHelperToolResult(OSStatus status) {
    switch (status) {
    case noErr:
        return kHelperToolResultSuccess;
    case errAuthorizationDenied:
        return kHelperToolResultDenied;
    case errAuthorizationCanceled:
        return kHelperToolResultCanceled;
    case kHelperToolInternalErr:
    case kHelperToolDeniedErr:
    case kHelperToolCanceledErr:
    case kHelperToolUnknownErr:
        return static_cast<int>(status - 5360);
    default:
        return kHelperToolResultUnknown;
    }
}

OSStatus MoreSecHelperToolResultToError(int result) {
    if (result == kHelperToolResultSuccess) {
        return noErr;
    }
    if (result >= kHelperToolResultInternal && result <= kHelperToolResultUnknown) {
        return 5360 + result;
    }
    return kHelperToolUnknownErr;
}

void MoreSecCloseDescriptorArray(CFArrayRef descArray) {
    if (descArray == nullptr) {
        return;
    }
    PLATFORM_ASSERT(CFGetTypeID(descArray) == CFArrayGetTypeID());
    CFIndex count = CFArrayGetCount(descArray);
    for (CFIndex i = 0; i < count; ++i) {
        int fd = DescriptorOfElement(CFArrayGetValueAtIndex(descArray, i));
        PLATFORM_ASSERT(fd >= 0);
        CloseDescriptorChecked(fd);
    }
}

// ---- Placing and checking the tool's copy -------------------------------------------------

namespace {

constexpr FSVolumeRefNum kFolderDomains[] = {kUserDomain, kLocalDomain, kNetworkDomain,
                                             kSystemDomain, 0};

// A volume that ignores ownership reports this group for every file; the test tries to
// give its file this one instead.
constexpr UInt32 kPermissionsUnknownGroupID = 99;
constexpr UInt32 kPermissionsStaffGroupID = 20;

constexpr int kOwnershipTestAttempts = 999;

// The whole mode word of a repaired copy: a regular file, set-user-ID, r-x for all.
constexpr mode_t kRepairedToolMode = S_IFREG | 04555;

// A sub-folder at the tool place is used only when it cannot be changed behind the
// caller's back: a real folder of the caller's or root's, not writable by group or others.
OSStatus CheckToolFolder(const FSRef* folder) {
    FSCatalogInfo info{};
    OSStatus err =
        FSGetCatalogInfo(folder, kFSCatInfoPermissions, &info, nullptr, nullptr, nullptr);
    if (err == noErr) {
        const FSPermissionInfo& permissions = info.permissions;
        const bool trustedOwner = permissions.userID == ::getuid() || permissions.userID == 0;
        if (!S_ISDIR(permissions.mode) || !trustedOwner ||
            (permissions.mode & (S_IWGRP | S_IWOTH)) != 0) {
            err = EPERM;
        }
    }
    return err;
}

OSStatus CopyHelperToolURL(short domain, OSType folderType, CFStringRef subFolderName,
                           CFStringRef toolName, Boolean createFolder, CFURLRef* tool) {
    PLATFORM_ASSERT(toolName != NULL);
    PLATFORM_ASSERT(tool != NULL);
    PLATFORM_ASSERT(*tool == NULL);
    FSRef folderRef;
    OSStatus err = FSFindFolder(domain, folderType, createFolder, &folderRef);
    if (err == noErr && subFolderName != nullptr) {
        CFIndex length = CFStringGetLength(subFolderName);
        PLATFORM_ASSERT(length <= 255);
        UniChar name[255];
        CFStringGetCharacters(subFolderName, CFRangeMake(0, length), name);
        FSRef subFolderRef;
        err = FSMakeFSRefUnicode(&folderRef, static_cast<UniCharCount>(length), name,
                                 kTextEncodingUnknown, &subFolderRef);
        if (err == fnfErr && createFolder) {
            // Made exactly 0755, so that a permissive umask cannot make it unusable below.
            FSCatalogInfo info{};
            info.permissions.mode = 0755;
            err = FSCreateDirectoryUnicode(&folderRef, static_cast<UniCharCount>(length), name,
                                           kFSCatInfoPermissions, &info, &subFolderRef, nullptr,
                                           nullptr);
        }
        if (err == noErr) {
            err = CheckToolFolder(&subFolderRef);
        }
        if (err == noErr) {
            folderRef = subFolderRef;
        }
    }
    CFURLRef folderURL = nullptr;
    if (err == noErr) {
        folderURL = CFURLCreateFromFSRef(nullptr, &folderRef);
        err = CFQError(folderURL);
    }
    if (err == noErr) {
        *tool = CFURLCreateCopyAppendingPathComponent(nullptr, folderURL, toolName, false);
        err = CFQError(*tool);
    }
    CFQRelease(folderURL);
    PLATFORM_ASSERT((err == noErr) == (*tool != NULL));
    return err;
}

OSStatus CheckHelperTool(CFURLRef templateTool, CFURLRef tool, Boolean* looksOK) {
    PLATFORM_ASSERT(templateTool != NULL);
    PLATFORM_ASSERT(tool != NULL);
    PLATFORM_ASSERT(looksOK != NULL);
    char templatePath[kPathSize];
    char toolPath[kPathSize];
    struct stat templateStat;
    struct stat toolStat;
    OSStatus err = CFQErrorBoolean(CFURLGetFileSystemRepresentation(
        templateTool, true, reinterpret_cast<UInt8*>(templatePath), sizeof(templatePath)));
    if (err == noErr) {
        err = MoreUNIXErrno(::stat(templatePath, &templateStat));
    }
    if (err == noErr) {
        err = CFQErrorBoolean(CFURLGetFileSystemRepresentation(
            tool, true, reinterpret_cast<UInt8*>(toolPath), sizeof(toolPath)));
    }
    if (err == noErr) {
        // A missing copy is no error; it just does not look OK.
        *looksOK = ::stat(toolPath, &toolStat) == 0 && toolStat.st_uid == 0 &&
                   toolStat.st_mode == kRepairedToolMode &&
                   toolStat.st_size == templateStat.st_size &&
                   toolStat.st_mtim.tv_sec == templateStat.st_mtim.tv_sec;
    }
    return err;
}

// Removes whatever lies at path: a file or a link (never followed), or an empty folder.
int RemoveToolPlace(const char* path) {
    struct stat sb;
    if (::lstat(path, &sb) != 0) {
        return 0;
    }
    int err = MoreUNIXErrno(::unlink(path));
    // Linux refuses to unlink a folder with EISDIR where the platform says EPERM.
    if (err == EPERM || err == EISDIR) {
        err = MoreUNIXErrno(::rmdir(path));
    }
    return err;
}

OSStatus CreateURLToNewHelperToolInFolder(OSType folderType, CFStringRef subFolderName,
                                          CFStringRef toolName, CFURLRef templateTool,
                                          CFURLRef* tool) {
    PLATFORM_ASSERT(toolName != NULL);
    PLATFORM_ASSERT(templateTool != NULL);
    PLATFORM_ASSERT(tool != NULL);
    PLATFORM_ASSERT(*tool == NULL);
    FSRef folderRef;
    Boolean ignoring = false;
    Boolean looksOK = false;
    OSStatus err = FSFindFolder(kUserDomain, folderType, kCreateFolder, &folderRef);
    if (err == noErr) {
        err = MoreSecIsFolderIgnoringOwnership(&folderRef, &ignoring);
        if (err == noErr && ignoring) {
            err = kHelperToolFolderUnsuitableErr;
        }
    }
    if (err == noErr) {
        err = MoreSecIsFolderIgnoringSetUID(&folderRef, &ignoring);
        if (err == noErr && ignoring) {
            err = kHelperToolFolderUnsuitableErr;
        }
    }
    if (err == noErr) {
        err = CopyHelperToolURL(kUserDomain, folderType, subFolderName, toolName, kCreateFolder,
                                tool);
    }
    if (err == noErr) {
        err = CheckHelperTool(templateTool, *tool, &looksOK);
    }
    if (err == noErr && !looksOK) {
        char templatePath[kPathSize];
        char toolPath[kPathSize];
        err = CFQErrorBoolean(CFURLGetFileSystemRepresentation(
            templateTool, true, reinterpret_cast<UInt8*>(templatePath), sizeof(templatePath)));
        if (err == noErr) {
            err = CFQErrorBoolean(CFURLGetFileSystemRepresentation(
                *tool, true, reinterpret_cast<UInt8*>(toolPath), sizeof(toolPath)));
        }
        if (err == noErr) {
            err = RemoveToolPlace(toolPath);
        }
        if (err == noErr) {
            err = MoreUNIXCopyFile(templatePath, toolPath);
        }
    }
    if (err != noErr && *tool != nullptr) {
        CFRelease(*tool);
        *tool = nullptr;
    }
    PLATFORM_ASSERT((err == noErr) == (*tool != NULL));
    return err;
}

CFURLRef CreateURLToValidHelperToolInFolder(short domain, OSType folderType,
                                            CFStringRef subFolderName, CFStringRef toolName,
                                            CFURLRef templateTool) {
    CFURLRef tool = nullptr;
    Boolean looksOK = false;
    OSStatus err =
        CopyHelperToolURL(domain, folderType, subFolderName, toolName, kDontCreateFolder, &tool);
    if (err == noErr) {
        err = CheckHelperTool(templateTool, tool, &looksOK);
    }
    if (err != noErr || !looksOK) {
        CFQRelease(tool);
        tool = nullptr;
    }
    return tool;
}

} // namespace

OSStatus MoreSecIsFolderIgnoringSetUID(const FSRef* folder, Boolean* ignoringSetUID) {
    PLATFORM_ASSERT(folder != NULL);
    PLATFORM_ASSERT(ignoringSetUID != NULL);
    char path[kPathSize];
    OSStatus err = FSRefMakePath(folder, reinterpret_cast<UInt8*>(path), sizeof(path));
    struct statfs sb;
    if (err == noErr) {
        err = MoreUNIXErrno(::statfs(path, &sb));
    }
    if (err == noErr) {
        *ignoringSetUID = (sb.f_flags & ST_NOSUID) != 0;
    }
    return err;
}

OSStatus MoreSecIsFolderIgnoringOwnership(const FSRef* folder, Boolean* ignoringOwnership) {
    PLATFORM_ASSERT(folder != NULL);
    PLATFORM_ASSERT(ignoringOwnership != NULL);
    OSStatus err = noErr;
    FSRef testRef;
    bool created = false;
    // 1: an empty file under a name of the up-time counter, a new one while it is taken.
    for (int attempt = 0; attempt < kOwnershipTestAttempts; ++attempt) {
        AbsoluteTime now = UpTime();
        char name[64];
        std::snprintf(name, sizeof(name), "MoreSecIsFolderIgnoringOwnership Temp %lx%lx",
                      static_cast<unsigned long>(now.hi), static_cast<unsigned long>(now.lo));
        UniChar unicodeName[64];
        std::size_t length = std::strlen(name);
        for (std::size_t i = 0; i < length; ++i) {
            unicodeName[i] = static_cast<unsigned char>(name[i]);
        }
        err = FSCreateFileUnicode(folder, length, unicodeName, kFSCatInfoNone, nullptr, &testRef,
                                  nullptr);
        if (err != dupFNErr) {
            break;
        }
    }
    created = err == noErr;
    // 2, 3: a group other than the unknown one shows that ownership is kept.
    FSCatalogInfo catInfo{};
    if (err == noErr) {
        err =
            FSGetCatalogInfo(&testRef, kFSCatInfoPermissions, &catInfo, nullptr, nullptr, nullptr);
    }
    if (err == noErr && catInfo.permissions.groupID != kPermissionsUnknownGroupID) {
        *ignoringOwnership = false;
    } else if (err == noErr) {
        // 4, 5: try to change the group, through the File Manager and through POSIX.
        catInfo.permissions.groupID = kPermissionsStaffGroupID;
        err = FSSetCatalogInfo(&testRef, kFSCatInfoPermissions, &catInfo);
        char path[kPathSize];
        if (err == noErr) {
            err = FSRefMakePath(&testRef, reinterpret_cast<UInt8*>(path), sizeof(path));
        }
        if (err == noErr &&
            ::chown(path, catInfo.permissions.userID, kPermissionsStaffGroupID) != 0) {
            err = 9800 + errno;
        }
        if (err == kPosixPermissionsErr) {
            *ignoringOwnership = false;
            err = noErr;
        } else if (err == noErr) {
            err = FSGetCatalogInfo(&testRef, kFSCatInfoPermissions, &catInfo, nullptr, nullptr,
                                   nullptr);
            if (err == noErr) {
                *ignoringOwnership = catInfo.permissions.groupID != kPermissionsStaffGroupID;
            }
        }
    }
    // 6
    if (created) {
        OSErr junk = FSDeleteObject(&testRef);
        PLATFORM_ASSERT(junk == noErr);
    }
    return err;
}

OSStatus MoreSecCopyHelperToolURLFromBundle(CFBundleRef inBundle, CFStringRef templateToolName,
                                            OSType folderType, CFStringRef subFolderName,
                                            CFStringRef toolName, CFURLRef* tool) {
    PLATFORM_ASSERT(inBundle != NULL);
    PLATFORM_ASSERT(templateToolName != NULL);
    PLATFORM_ASSERT(toolName != NULL);
    PLATFORM_ASSERT(tool != NULL);
    PLATFORM_ASSERT(*tool == NULL);
    CFURLRef templateTool = CFBundleCopyAuxiliaryExecutableURL(inBundle, templateToolName);
    OSStatus err = CFQError(templateTool);
    if (err == noErr) {
        err = CreateURLToNewHelperToolInFolder(folderType, subFolderName, toolName, templateTool,
                                               tool);
    }
    CFQRelease(templateTool);
    PLATFORM_ASSERT((err == noErr) == (*tool != NULL));
    return err;
}

OSStatus MoreSecCopyHelperToolURLAndCheck(CFURLRef templateTool, OSType folderType,
                                          CFStringRef subFolderName, CFStringRef toolName,
                                          CFURLRef* tool) {
    PLATFORM_ASSERT(templateTool != NULL);
    PLATFORM_ASSERT(toolName != NULL);
    PLATFORM_ASSERT(tool != NULL);
    PLATFORM_ASSERT(*tool == NULL);
    CFURLRef found = nullptr;
    for (const FSVolumeRefNum* domain = kFolderDomains; *domain != 0 && found == nullptr;
         ++domain) {
        found = CreateURLToValidHelperToolInFolder(*domain, folderType, subFolderName, toolName,
                                                   templateTool);
    }
    if (found == nullptr) {
        found = CreateURLToValidHelperToolInFolder(kUserDomain, kTemporaryFolderType, subFolderName,
                                                   toolName, templateTool);
    }
    OSStatus err = noErr;
    if (found != nullptr) {
        *tool = found;
    } else {
        err = CreateURLToNewHelperToolInFolder(folderType, subFolderName, toolName, templateTool,
                                               tool);
    }
    PLATFORM_ASSERT((err == noErr) == (*tool != NULL));
    return err;
}

OSStatus MoreSecCopyHelperToolURLAndCheckBundled(CFBundleRef inBundle, CFStringRef templateToolName,
                                                 OSType folderType, CFStringRef subFolderName,
                                                 CFStringRef toolName, CFURLRef* tool) {
    PLATFORM_ASSERT(inBundle != NULL);
    PLATFORM_ASSERT(templateToolName != NULL);
    PLATFORM_ASSERT(tool != NULL);
    PLATFORM_ASSERT(*tool == NULL);
    CFURLRef templateTool = CFBundleCopyAuxiliaryExecutableURL(inBundle, templateToolName);
    OSStatus err = CFQError(templateTool);
    if (err == noErr) {
        err = MoreSecCopyHelperToolURLAndCheck(templateTool, folderType, subFolderName, toolName,
                                               tool);
    }
    CFQRelease(templateTool);
    PLATFORM_ASSERT((err == noErr) == (*tool != NULL));
    return err;
}

// ---- Tool side ----------------------------------------------------------------------------

namespace {

struct ResourceLimit {
    int resource;
    rlim_t soft;
    rlim_t hard;
};

// Linux numbers its resources differently from the platform; the names are the same.
const ResourceLimit kResourceLimits[] = {
    {RLIMIT_CPU, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_FSIZE, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_DATA, 6291456, RLIM_INFINITY},
    {RLIMIT_STACK, 524288, 67108864},
    {RLIMIT_CORE, 0, RLIM_INFINITY},
    {RLIMIT_RSS, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_MEMLOCK, RLIM_INFINITY, RLIM_INFINITY},
    {RLIMIT_NPROC, 100, RLIM_INFINITY},
    {RLIMIT_NOFILE, 256, RLIM_INFINITY},
};

char kSelfRepairArgument[] = "--self-repair";
char* const kSelfRepairArguments[] = {kSelfRepairArgument, nullptr};

int GetPathToSelf(char** pathToSelfPtr) {
    PLATFORM_ASSERT(pathToSelfPtr != NULL);
    PLATFORM_ASSERT(*pathToSelfPtr == NULL);
    uint32_t pathSize = 0;
    (void)MoreGetExecutablePath(nullptr, &pathSize);
    int err = pathSize == 0 ? -1 : 0;
    char* path = nullptr;
    if (err == 0) {
        ++pathSize;
        path = static_cast<char*>(std::malloc(pathSize));
        err = path != nullptr ? 0 : ENOMEM;
    }
    if (err == 0) {
        err = MoreGetExecutablePath(path, &pathSize);
    }
    if (err == 0) {
        *pathToSelfPtr = path;
    } else {
        std::free(path);
    }
    PLATFORM_ASSERT((err == 0) == (*pathToSelfPtr != NULL));
    return err;
}

// The folder that privileged execution started the tool from, taken with its privileged
// reference; the self-repair works in it. -1 when there is none.
int gPrivilegedToolFolder = -1;

int CloseOpenFileDescriptorsInRange(int first, int end) {
    PLATFORM_ASSERT(first >= 0);
    PLATFORM_ASSERT(first <= end);
    int err = 0;
    for (int fd = first; err == 0 && fd < end; ++fd) {
        err = MoreUNIXErrno(::close(fd));
        if (err == EBADF) {
            err = 0;
        }
    }
    return err;
}

int ResetSignals() {
    int err = 0;
    // Signals 1 to 31 are the classic ones on Linux too; 0 is no signal, and SIGKILL and
    // SIGSTOP cannot be changed: their refusals are expected.
    for (int sig = 0; sig < 32; ++sig) {
        errno = 0;
        if (::signal(sig, SIG_DFL) == SIG_ERR) {
            if (sig == 0 || sig == SIGKILL || sig == SIGSTOP) {
                continue;
            }
            err = errno;
            break;
        }
    }
    if (err == 0) {
        sigset_t empty;
        sigemptyset(&empty);
        err = MoreUNIXErrno(::sigprocmask(SIG_SETMASK, &empty, nullptr));
    }
    return err;
}

// Linux caps the descriptor limit at fs.nr_open, so "unlimited" means that value there.
rlim_t LinuxLimit(int resource, rlim_t value) {
    if (resource != RLIMIT_NOFILE || value != RLIM_INFINITY) {
        return value;
    }
    rlim_t maximum = 1048576;
    if (std::FILE* nrOpen = std::fopen("/proc/sys/fs/nr_open", "re")) {
        unsigned long long read = 0;
        if (std::fscanf(nrOpen, "%llu", &read) == 1 && read > 0) {
            maximum = static_cast<rlim_t>(read);
        }
        std::fclose(nrOpen);
    }
    return maximum;
}

int InstallResourceLimits() {
    int err = 0;
    for (const ResourceLimit& entry : kResourceLimits) {
        rlimit limit;
        err = MoreUNIXErrno(::getrlimit(entry.resource, &limit));
        if (err == 0) {
            const rlim_t currentHard = limit.rlim_max;
            if (::geteuid() == 0) {
                limit.rlim_max = LinuxLimit(entry.resource, entry.hard);
            }
            // A soft limit may not exceed the hard one; without root the hard one stays.
            limit.rlim_cur = std::min(LinuxLimit(entry.resource, entry.soft), limit.rlim_max);
            err = MoreUNIXErrno(::setrlimit(entry.resource, &limit));
            if (err == EPERM && limit.rlim_max > currentHard) {
                // Raising a hard limit takes CAP_SYS_RESOURCE, which a root without it
                // (in a container) lacks: the limit then stays as high as it may.
                limit.rlim_max = currentHard;
                limit.rlim_cur = std::min(limit.rlim_cur, currentHard);
                err = MoreUNIXErrno(::setrlimit(entry.resource, &limit));
            }
        }
        if (err != 0) {
            break;
        }
    }
    return err;
}

int StopIntervalTimers() {
    itimerval zero{};
    (void)::setitimer(ITIMER_REAL, &zero, nullptr);
    (void)::setitimer(ITIMER_VIRTUAL, &zero, nullptr);
    return MoreUNIXErrno(::setitimer(ITIMER_PROF, &zero, nullptr));
}

// The privileged instance makes the file it runs from root-owned and set-user-ID. Started
// by privileged execution it runs a sealed copy of the user's file, taken before the
// dialog, and that image (what the administrator approved) takes the file's place in the
// folder that the trampoline opened then (`place` gives only the file's name). Run
// from a file of its own, it opens the executable it is running, not the path, which may
// name another file by now, and refuses what a clean-up could not remove with the copy: a
// file that is not regular or that has another hard link.
int RepairSelf(const char* place) {
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    int err = MoreUNIXErrno(fd);
    const bool sealed = err == 0 && MoreSecIsSealedImage(fd);
    struct stat sb;
    if (err == 0 && !sealed) {
        err = MoreUNIXErrno(::fstat(fd, &sb));
        if (err == 0 && (!S_ISREG(sb.st_mode) || sb.st_nlink != 1)) {
            err = EPERM;
        }
    }
    if (err == 0) {
        err = MoreSecSetPrivilegedEUID();
    }
    if (err == 0) {
        if (sealed) {
            const char* slash = std::strrchr(place, '/');
            err = MoreSecInstallRepairedImage(fd, gPrivilegedToolFolder,
                                              slash != nullptr ? slash + 1 : place);
        } else {
            err = MoreUNIXErrno(::fchown(fd, 0, static_cast<gid_t>(-1)));
            if (err == 0) {
                err = MoreUNIXErrno(::fchmod(fd, S_ISUID | S_IRUSR | S_IXUSR | S_IRGRP | S_IXGRP |
                                                     S_IROTH | S_IXOTH));
            }
        }
        int junk = MoreSecTemporarilySetNonPrivilegedEUID();
        PLATFORM_ASSERT(junk == 0);
    }
    if (fd != -1) {
        CloseDescriptorChecked(fd);
    }
    return err;
}

// Replaces *response (which may be null) by a dictionary that also holds the command's
// status under the error-number key.
OSStatus AddErrorNumber(OSStatus commandErr, CFDictionaryRef* response) {
    CFNumberRef errNum = CFNumberCreate(nullptr, kCFNumberSInt32Type, &commandErr);
    OSStatus err = CFQError(errNum);
    CFMutableDictionaryRef completed = nullptr;
    if (err == noErr) {
        completed = *response == nullptr
                        ? CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                    &kCFTypeDictionaryValueCallBacks)
                        : CFDictionaryCreateMutableCopy(nullptr, 0, *response);
        err = CFQError(completed);
    }
    if (err == noErr) {
        CFDictionarySetValue(completed, kMoreSecErrorNumberKey, errNum);
        CFQRelease(*response);
        *response = completed;
    }
    CFQRelease(errNum);
    return err;
}

OSStatus ReadAndDispatchCommand(int fdIn, int fdOut, AuthorizationRef auth,
                                MoreSecCommandProc commandProc) {
    PLATFORM_ASSERT(fdIn >= 0);
    PLATFORM_ASSERT(fdOut >= 0);
    PLATFORM_ASSERT(auth != NULL);
    PLATFORM_ASSERT(commandProc != NULL);
    CFDictionaryRef request = nullptr;
    CFDictionaryRef response = nullptr;
    OSStatus err = CopyDictionaryFromDescriptor(fdIn, &request);
    if (err != noErr) {
        return err;
    }
    OSStatus commandErr = static_cast<OSStatus>(commandProc(auth, request, &response));
    int junk = MoreSecTemporarilySetNonPrivilegedEUID();
    PLATFORM_ASSERT(junk == 0);

    // The descriptors the command hands over; they are closed once sent (or not sent).
    CFArrayRef descArray = nullptr;
    if (response != nullptr) {
        PLATFORM_ASSERT(CFGetTypeID(response) == CFDictionaryGetTypeID());
        descArray =
            static_cast<CFArrayRef>(CFDictionaryGetValue(response, kMoreSecFileDescriptorsKey));
        if (descArray != nullptr) {
            PLATFORM_ASSERT(CFGetTypeID(descArray) == CFArrayGetTypeID());
            for (CFIndex i = 0; i < CFArrayGetCount(descArray); ++i) {
                int fd = DescriptorOfElement(CFArrayGetValueAtIndex(descArray, i));
                PLATFORM_ASSERT(fd >= 0);
                PLATFORM_ASSERT(::fcntl(fd, F_GETFD) != -1);
            }
            CFRetain(descArray);
        }
    }
    if (response == nullptr || !CFDictionaryContainsKey(response, kMoreSecErrorNumberKey)) {
        err = AddErrorNumber(commandErr, &response);
    }
    if (err == noErr) {
        err = WriteDictionaryAndDescriptors(response, fdOut);
    }
    MoreSecCloseDescriptorArray(descArray);
    CFQRelease(descArray);
    CFQRelease(response);
    CFQRelease(request);
    return err;
}

OSStatus ExecuteSelfInPrivilegedSelfRepairMode(int fdIn, int fdOut, AuthorizationRef auth,
                                               const char* pathToSelf) {
    PLATFORM_ASSERT(fdIn >= 0);
    PLATFORM_ASSERT(fdOut >= 0);
    PLATFORM_ASSERT(auth != NULL);
    PLATFORM_ASSERT(pathToSelf != NULL);
    std::fprintf(stderr, "MoreSecurity: Calling AEWP\n");
    FILE* channel = nullptr;
    OSStatus err = AuthorizationExecuteWithPrivileges(auth, pathToSelf, kAuthorizationFlagDefaults,
                                                      kSelfRepairArguments, &channel);
    std::fprintf(stderr, "MoreSecurity: AEWP returned %d\n", static_cast<int>(err));
    if (err != noErr) {
        return err;
    }
    PLATFORM_ASSERT(channel != NULL);
    const int fdChannel = fileno(channel);
    pid_t childPID = -1;
    err = MoreUNIXRead(fdChannel, &childPID, sizeof(childPID), nullptr);
    if (err != noErr) {
        childPID = -1;
    }
    if (err == noErr) {
        err = MoreUNIXCopyDescriptorToDescriptor(fdIn, fdChannel);
    }
    if (err == noErr) {
        err = MoreUNIXErrno(::shutdown(fdChannel, SHUT_WR));
    }
    bool forwarded = false;
    if (err == noErr) {
        CFDictionaryRef response = nullptr;
        err = CopyDictionaryTranslatingDescriptors(fdChannel, &response);
        if (err == noErr) {
            err = WriteDictionaryAndDescriptors(response, fdOut);
            forwarded = err == noErr;
            MoreSecCloseDescriptorArray(static_cast<CFArrayRef>(
                CFDictionaryGetValue(response, kMoreSecFileDescriptorsKey)));
            CFRelease(response);
        }
    }
    int junk = std::fclose(channel);
    PLATFORM_ASSERT(junk == 0);

    int status = 0;
    int waitResult = MoreUNIXErrno(::waitpid(childPID, &status, 0));
    CheckWaitForDebuggerInterference(&waitResult, childPID, &status);
    if (err == noErr) {
        err = waitResult;
    }
    if (err == noErr || IsClosedStream(err)) {
        err = DecodeChildExit(status, false);
    }
    // A privileged instance that exited 0 without a whole response has not answered.
    if (err == noErr && !forwarded) {
        err = EPIPE;
    }
    return err;
}

} // namespace

AuthorizationRef MoreSecHelperToolCopyAuthRef(void) {
    if (gPrivilegedToolFolder < 0) {
        gPrivilegedToolFolder = AuthorizationCopyPrivilegedToolFolder();
    }
    AuthorizationRef auth = nullptr;
    if (AuthorizationCopyPrivilegedReference(&auth, kAuthorizationFlagDefaults) != noErr) {
        auth = nullptr;
    }
    return auth;
}

int MoreSecDestroyInheritedEnvironment(unsigned int whatToDubya, const char** argv) {
    PLATFORM_ASSERT((whatToDubya & kMoreSecKeepArg0Mask) != 0 || argv != NULL);
    int err = 0;
    // A sealed image has no path of its own: argv[0] is the place privileged execution
    // started it from, which its self-repair needs.
    if (err == 0 && (whatToDubya & kMoreSecKeepArg0Mask) == 0 && !MoreSecRunsFromSealedImage()) {
        char* path = nullptr;
        err = GetPathToSelf(&path);
        if (err == 0) {
            argv[0] = path;
        }
    }
    if (err == 0 && (whatToDubya & kMoreSecKeepEnvVarsMask) == 0) {
        err = MoreUNIXErrno(::clearenv());
    }
    if (err == 0 && (whatToDubya & kMoreSecKeepStdDescriptorsMask) == 0) {
        err = CloseOpenFileDescriptorsInRange(0, 3);
    }
    if (err == 0 && (whatToDubya & kMoreSecKeepHigherDescriptorsMask) == 0) {
        // All but the tool's folder, which the self-repair still needs.
        const int end = ::getdtablesize();
        const int kept = gPrivilegedToolFolder;
        err = kept >= 3 && kept < end ? CloseOpenFileDescriptorsInRange(3, kept)
                                      : CloseOpenFileDescriptorsInRange(3, end);
        if (err == 0 && kept >= 3 && kept < end) {
            err = CloseOpenFileDescriptorsInRange(kept + 1, end);
        }
    }
    if (err == 0 && (whatToDubya & kMoreSecKeepSignalStateMask) == 0) {
        err = ResetSignals();
    }
    if (err == 0 && (whatToDubya & kMoreSecKeepCreationModeMask) == 0) {
        (void)::umask(077);
    }
    if (err == 0 && (whatToDubya & kMoreSecKeepPriorityMask) == 0) {
        errno = 0;
        if (::nice(0) == -1 && errno != 0) {
            err = errno;
        }
    }
    if (err == 0 && (whatToDubya & kMoreSecKeepLimitsMask) == 0) {
        err = InstallResourceLimits();
    }
    if (err == 0 && (whatToDubya & kMoreSecKeepWorkingDirMask) == 0) {
        err = MoreUNIXErrno(::chdir("/"));
    }
    if (err == 0 && (whatToDubya & kMoreSecKeepIntervalTimersMask) == 0) {
        err = StopIntervalTimers();
    }
    return err;
}

int MoreSecPermanentlySetNonPrivilegedEUID(void) {
    return MoreUNIXErrno(::setuid(::getuid()));
}

int MoreSecTemporarilySetNonPrivilegedEUID(void) {
    return MoreUNIXErrno(::seteuid(::getuid()));
}

int MoreSecSetPrivilegedEUID(void) {
    return MoreUNIXErrno(::seteuid(0));
}

OSStatus MoreSecHelperToolMain(int fdIn, int fdOut, AuthorizationRef auth,
                               MoreSecCommandProc commandProc, int argc, const char* argv[]) {
    PLATFORM_ASSERT(fdIn >= 0);
    PLATFORM_ASSERT(fdOut >= 0);
    PLATFORM_ASSERT(commandProc != NULL);
    PLATFORM_ASSERT(argc == 1 || argc == 2);
    PLATFORM_ASSERT(argv != NULL);
    PLATFORM_ASSERT(argv[0] != NULL);

    const bool startedAsRoot = ::geteuid() == 0;
    char* pathToSelf = nullptr;
    OSStatus err = MoreSecTemporarilySetNonPrivilegedEUID();
    if (err == noErr) {
        err = GetPathToSelf(&pathToSelf);
    }
    if (err == noErr && argc == 1) {
        // Started by the client: the authorization comes over the channel.
        if (auth != nullptr) {
            OSStatus junk = AuthorizationFree(auth, kAuthorizationFlagDefaults);
            PLATFORM_ASSERT(junk == noErr);
            auth = nullptr;
        }
        AuthorizationExternalForm extAuth;
        err = MoreUNIXRead(fdIn, &extAuth, sizeof(extAuth), nullptr);
        if (err == noErr) {
            err = AuthorizationCreateFromExternalForm(&extAuth, &auth);
        }
        if (err == noErr) {
            err = startedAsRoot
                      ? ReadAndDispatchCommand(fdIn, fdOut, auth, commandProc)
                      : ExecuteSelfInPrivilegedSelfRepairMode(fdIn, fdOut, auth, pathToSelf);
        }
    } else if (err == noErr) {
        // Started by privileged execution to repair the tool.
        if (std::strcmp(argv[1], "--self-repair") != 0) {
            err = kHelperToolInternalErr;
        } else {
            pid_t pid = ::getpid();
            err = MoreUNIXWrite(fdOut, &pid, sizeof(pid), nullptr);
            if (err == noErr && (!startedAsRoot || auth == nullptr)) {
                err = kHelperToolInternalErr;
            }
            if (err == noErr) {
                err = RepairSelf(argv[0]);
            }
            if (err == noErr) {
                err = ReadAndDispatchCommand(fdIn, fdOut, auth, commandProc);
            }
        }
    }
    std::free(pathToSelf);
    if (auth != nullptr) {
        OSStatus junk = AuthorizationFree(auth, kAuthorizationFlagDefaults);
        PLATFORM_ASSERT(junk == noErr);
    }
    return err;
}
