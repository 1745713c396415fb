#include "Shared/Uninstallers/UninstallerEngine.h"

#include <pthread.h>

#include <cstdio>

#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"

namespace {

// How this file names itself in its diagnostics.
constexpr const char* kEngineSource = "Shared/Uninstallers/UninstallerEngine";

// The dialog's process is recognised by exactly this bundle identifier, letter case
// included.
CFStringRef SecurityAgentIdentifier() {
    return CFSTR("com.apple.securityagent");
}

// A status in decimal and as its 32 bits in hexadecimal.
void LogError(OSStatus status, int line, const char* function) {
    std::fprintf(stderr, "Uninstaller error:%ld (%lX) line:%d file:%s function:%s\n",
                 static_cast<long>(status), static_cast<unsigned long>(static_cast<UInt32>(status)),
                 line, kEngineSource, function);
}

// The engine's own failure records carry the number of the step that failed.
void LogEngineError(OSStatus status, int number) {
    LogError(status, number, "UninstallerEngine");
}

NSString* FailureText(OSStatus status) {
    return NSString::stringWithFormat((NSString*)CFSTR("Uninstaller failed with error %d (0x%08x)"),
                                      static_cast<int>(status), static_cast<unsigned int>(status));
}

void LogExamined(bool found, OSStatus status) {
    std::fprintf(stderr, "found SecurityAgent:%d error:%ld (0x%X)\n", found ? 1 : 0,
                 static_cast<long>(status), static_cast<unsigned int>(status));
}

bool IsSecurityAgent(CFBundleRef bundle) {
    CFTypeRef identifier = CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleIdentifierKey);
    // An identifier that is not a string (a damaged Info.plist) names no SecurityAgent.
    return identifier != nullptr && CFGetTypeID(identifier) == CFStringGetTypeID() &&
           CFStringCompare(static_cast<CFStringRef>(identifier), SecurityAgentIdentifier(), 0) ==
               kCFCompareEqualTo;
}

} // namespace

OSStatus BringProcessForwardIfItIsSecurityAgent(ProcessSerialNumber* process, bool* found) {
    *found = false;
    FSRef location{};
    OSStatus err = GetProcessBundleLocation(process, &location);
    if (err != noErr) {
        LogError(err, __LINE__, "BringProcessForwardIfItIsSecurityAgent");
    } else if (CFURLRef url = CFURLCreateFromFSRef(kCFAllocatorDefault, &location);
               url == nullptr) {
        err = coreFoundationUnknownErr;
        LogError(err, __LINE__, "BringProcessForwardIfItIsSecurityAgent");
    } else {
        if (CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url); bundle == nullptr) {
            err = coreFoundationUnknownErr;
            LogError(err, __LINE__, "BringProcessForwardIfItIsSecurityAgent");
        } else {
            if (IsSecurityAgent(bundle)) {
                *found = true;
                err = SetFrontProcess(process);
                if (err != noErr) {
                    LogError(err, __LINE__, "BringProcessForwardIfItIsSecurityAgent");
                }
            }
            CFRelease(bundle);
        }
        CFRelease(url);
    }
    LogExamined(*found, err);
    return err;
}

OSStatus BringSecurityAgentForward() {
    ProcessSerialNumber process{0, kNoProcess};
    for (;;) {
        // The end of the list (procNotFound) means that the SecurityAgent does not run yet.
        OSStatus err = GetNextProcess(&process);
        if (err != noErr) {
            return err;
        }
        bool found = false;
        err = BringProcessForwardIfItIsSecurityAgent(&process, &found);
        if (err != noErr) {
            return err;
        }
        if (found) {
            return noErr;
        }
    }
}

OSStatus HappyProcessEventHandler(EventHandlerCallRef, EventRef inEvent, void*) {
    ProcessSerialNumber process{};
    OSStatus err = GetEventParameter(inEvent, kEventParamProcessID, typeProcessSerialNumber,
                                     nullptr, sizeof(process), nullptr, &process);
    if (err != noErr) {
        LogError(err, __LINE__, "HappyProcessEventHandler");
        return noErr;
    }
    bool found = false;
    // A launch whose bundle cannot be read is logged by the examination and ignored here.
    (void)BringProcessForwardIfItIsSecurityAgent(&process, &found);
    if (found) {
        QuitApplicationEventLoop();
    }
    return noErr;
}

EventHandlerUPP GetHappyProcessEventHandlerUPP() {
    // Made once for the process; a function-local static so that two threads that ask at
    // once get the same pointer without a data race.
    static const EventHandlerUPP handler = NewEventHandlerUPP(HappyProcessEventHandler);
    return handler;
}

void* UninstallerTask(void*) {
    static const char kWaiting[] = "waiting for SecurityAgent to exist\n";
    std::fwrite(kWaiting, 1, sizeof(kWaiting) - 1, stderr);

    // Installed before the scan, so that an agent launched during the scan is still seen.
    const EventTypeSpec launched{kEventClassApplication, kEventAppLaunched};
    OSStatus err =
        InstallEventHandler(GetApplicationEventTarget(), GetHappyProcessEventHandlerUPP(), 1,
                            &launched, nullptr, nullptr);
    if (err != noErr) {
        LogError(err, __LINE__, "UninstallerTask");
        return nullptr;
    }
    err = BringSecurityAgentForward();
    if (err == noErr) {
        return nullptr;
    }
    if (err == procNotFound) {
        RunApplicationEventLoop();
        return nullptr;
    }
    LogError(err, __LINE__, "UninstallerTask");
    return nullptr;
}

namespace {

// Deletes the tool's copy and, when that leaves it empty, the folder that held it.
void DeleteToolCopy(CFURLRef tool) {
    FSRef file{};
    if (CFURLGetFSRef(tool, &file)) {
        (void)FSDeleteObject(&file);
    }
    CFURLRef folderURL = CFURLCreateCopyDeletingLastPathComponent(kCFAllocatorDefault, tool);
    FSRef folder{};
    if (folderURL != nullptr && CFURLGetFSRef(folderURL, &folder)) {
        FSIterator iterator = nullptr;
        if (FSOpenIterator(&folder, kFSIterateFlat, &iterator) == noErr) {
            ItemCount count = 0;
            OSErr listed = FSGetCatalogInfoBulk(iterator, 1, &count, nullptr, kFSCatInfoNone,
                                                nullptr, nullptr, nullptr, nullptr);
            (void)FSCloseIterator(iterator);
            if ((listed == noErr || listed == errFSNoMoreItems) && count == 0) {
                (void)FSDeleteObject(&folder);
            }
        }
    }
    if (folderURL != nullptr) {
        CFRelease(folderURL);
    }
}

// The request: the script always, the pruning tools the bundle has (PruneMIDI only when
// asked for). NULL when the dictionary cannot be made.
CFMutableDictionaryRef MakeRequest(NSString* script, bool removeMidiDevices) {
    CFMutableDictionaryRef request = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (request == nullptr) {
        return nullptr;
    }
    CFDictionarySetValue(request, CFSTR("CommandPath"), (CFStringRef)script);
    if (removeMidiDevices) {
        if (NSString* pruneMidi = PathnameForExternalExecutable((NSString*)CFSTR("PruneMIDI"))) {
            CFDictionarySetValue(request, CFSTR("PruneMIDI"), (CFStringRef)pruneMidi);
        }
    }
    if (NSString* pruneLoginItem =
            PathnameForExternalExecutable((NSString*)CFSTR("PruneLoginItem"))) {
        CFDictionarySetValue(request, CFSTR("PruneLoginItem"), (CFStringRef)pruneLoginItem);
    }
    return request;
}

// Runs the per-user script with its output and error on one pipe and reads that to its
// end; nil when there is no script or its output is not UTF-8. Its exit status does not
// matter.
NSString* RunUserScript(CFDictionaryRef request) {
    NSString* script = PathnameForResource((NSString*)CFSTR("usr_uninstall.ss"));
    if (script == nullptr) {
        return nullptr;
    }
    Retained<NSTask> task = NSTask::init();
    task->setLaunchPath(script);
    const void* pruneMidi = CFDictionaryGetValue(request, CFSTR("PruneMIDI"));
    task->setArguments(pruneMidi != nullptr ? NSArray::arrayWithObject(pruneMidi)
                                            : NSArray::array());
    NSPipe* pipe = NSPipe::pipe();
    task->setStandardOutput(pipe);
    task->setStandardError(pipe);
    task->launch();
    NSData* output = pipe->fileHandleForReading()->readDataToEndOfFile();
    Retained<NSString> text = NSString::initWithData_encoding(output, NSUTF8StringEncoding);
    if (!text) {
        return nullptr;
    }
    return static_cast<NSString*>(text.leak()->autorelease());
}

} // namespace

NSString* PathnameForResource(NSString* name) {
    return NSBundle::mainBundle()->pathForResource_ofType(name, (NSString*)CFSTR(""));
}

NSString* PathnameForExternalExecutable(NSString* name) {
    return NSBundle::mainBundle()->pathForAuxiliaryExecutable(name);
}

OSStatus UninstallerEngine(NSString** log, bool removeMidiDevices) {
    CFURLRef tool = nullptr;
    CFDictionaryRef response = nullptr;
    CFMutableDictionaryRef request = nullptr;
    AuthorizationRef auth = nullptr;
    CFBundleRef bundle = NSBundle::mainBundle()->CFBundle();
    NSString* script = nullptr;
    pthread_t thread{};

    OSStatus err = AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &auth);
    if (err != noErr) {
        LogEngineError(err, 287);
        goto cleanup;
    }
    err = MoreSecCopyHelperToolURLFromBundle(bundle, CFSTR("UninstallerHelper"),
                                             kApplicationSupportFolderType, CFSTR("Orvane"),
                                             CFSTR("UninstallerHelper"), &tool);
    if (err != noErr) {
        LogEngineError(err, 296);
        // A home on a volume that ignores set-user-ID will not do; the temporary items may.
        if (err == kHelperToolFolderUnsuitableErr) {
            err = MoreSecCopyHelperToolURLFromBundle(bundle, CFSTR("UninstallerHelper"),
                                                     kTemporaryFolderType, CFSTR("Orvane"),
                                                     CFSTR("UninstallerHelper"), &tool);
            if (err != noErr) {
                LogEngineError(err, 312);
            }
        }
        if (err != noErr) {
            goto cleanup;
        }
    }
    script = PathnameForResource((NSString*)CFSTR("uninstall.ss"));
    if (script == nullptr) {
        err = coreFoundationUnknownErr;
        LogEngineError(err, 324);
        goto cleanup;
    }
    request = MakeRequest(script, removeMidiDevices);
    if (request == nullptr) {
        err = coreFoundationUnknownErr;
        LogEngineError(err, 344);
        goto cleanup;
    }
    // Nobody waits for the thread; detached, it gives its resources back when it ends.
    err = pthread_create(&thread, nullptr, UninstallerTask, nullptr);
    if (err != 0) {
        goto cleanup;
    }
    pthread_detach(thread);
    err = MoreSecExecuteRequestInHelperTool(tool, auth, request, &response);
    if (err != noErr) {
        LogEngineError(err, 353);
        goto cleanup;
    }
    err = MoreSecGetErrorFromResponse(response);
    if (err != noErr) {
        LogEngineError(err, 367);
        goto cleanup;
    }
    {
        NSString* userOutput = RunUserScript(request);
        const void* toolLog = CFDictionaryGetValue(response, CFSTR("OrvaneUninstallLog"));
        // A response without its log counts as an empty log.
        NSString* text = toolLog != nullptr && CFGetTypeID(toolLog) == CFStringGetTypeID()
                             ? (NSString*)toolLog
                             : NSString::string();
        *log = userOutput != nullptr ? text->stringByAppendingString(userOutput)
                                     : NSString::stringWithString(text);
    }

cleanup:
    if (err != noErr) {
        *log = FailureText(err);
    }
    if (tool != nullptr) {
        DeleteToolCopy(tool);
        CFRelease(tool);
    }
    if (request != nullptr) {
        CFRelease(request);
    }
    if (response != nullptr) {
        CFRelease(response);
    }
    if (auth != nullptr) {
        OSStatus freed = AuthorizationFree(auth, kAuthorizationFlagDestroyRights);
        if (freed != noErr) {
            LogEngineError(freed, 447);
            if (err == noErr) {
                err = freed;
            }
        }
    }
    return err;
}
