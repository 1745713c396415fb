#include "Shared/Uninstallers/UninstallerEngine.h"

#include <cstdio>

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
