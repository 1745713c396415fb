/*
 * Carries out one uninstall request in a fixed order: the right is checked, the request's strings
 * are read, the paths are vetted, privilege is raised, and the accepted files run one after
 * another. Each stage that fails ends the command through Answer, except the runs themselves,
 * whose output and statuses are gathered. Whatever the outcome, Answer tries to hand the log text
 * back beside the status.
 */
#include "Uninstaller/UninstallerHelper/UninstallCommand.h"

#include "Uninstaller/UninstallerHelper/RootProcess.h"
#include "Uninstaller/UninstallerHelper/TrustedBundlePaths.h"

#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The request's string under key as UTF-8; empty when absent. False for a value that is
// there but no usable string.
bool StringValue(CFDictionaryRef request, CFStringRef key, std::string* value) {
    CFTypeRef found = CFDictionaryGetValue(request, key);
    value->clear();
    if (found == nullptr) {
        return true;
    }
    if (CFGetTypeID(found) != CFStringGetTypeID()) {
        return false;
    }
    CFStringRef string = static_cast<CFStringRef>(found);
    std::vector<char> buffer(static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(
                                 CFStringGetLength(string), kCFStringEncodingUTF8)) +
                             1);
    // The buffer holds the longest UTF-8 form of the string plus the terminating zero, so a
    // failure here points to the conversion and not to the room.
    if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()),
                            kCFStringEncodingUTF8)) {
        return false;
    }
    *value = buffer.data();
    // A string that is present but empty counts as unusable, unlike an absent key.
    return !value->empty();
}

// The flags let the authorization service extend the reference's rights and ask the user while
// doing so, so this call can wait for an answer.
OSStatus CheckUninstallRight(AuthorizationRef auth) {
    AuthorizationItem right{kUninstallRightName, 0, nullptr, 0};
    AuthorizationRights rights{1, &right};
    return AuthorizationCopyRights(
        auth, &rights, nullptr,
        kAuthorizationFlagExtendRights | kAuthorizationFlagInteractionAllowed, nullptr);
}

// Output that is not UTF-8 still reaches the log, byte for byte as Latin-1.
CFStringRef CreateLogString(const std::string& log) {
    const auto* bytes = reinterpret_cast<const UInt8*>(log.data());
    const auto length = static_cast<CFIndex>(log.size());
    CFStringRef string =
        CFStringCreateWithBytes(nullptr, bytes, length, kCFStringEncodingUTF8, false);
    // Null means the bytes were no valid UTF-8. Latin-1 gives each byte value a character, so one
    // bad byte does not cost the whole log.
    if (string == nullptr) {
        string = CFStringCreateWithBytes(nullptr, bytes, length, kCFStringEncodingISOLatin1, false);
    }
    return string;
}

// Returns status unchanged, so callers can end with it directly. The dictionary belongs to the
// caller; if no log string can be made, response is not touched.
long Answer(long status, const std::string& log, CFDictionaryRef* response) {
    CFStringRef logString = CreateLogString(log);
    if (logString == nullptr) {
        return status;
    }
    const void* keys[] = {CFSTR("OrvaneUninstallLog")};
    const void* values[] = {logString};
    *response = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
    // The dictionary's value callbacks retained the string, so the reference from CreateLogString
    // is given up here.
    CFRelease(logString);
    return status;
}

} // namespace

long UninstallCommand(AuthorizationRef auth, CFDictionaryRef request, CFDictionaryRef* response) {
    std::string log;
    OSStatus err = CheckUninstallRight(auth);
    if (err != noErr) {
        log = "UninstallerHelper: the right to uninstall was not granted (error " +
              std::to_string(err) + ")\n";
        return Answer(err, log, response);
    }
    std::string commandPath;
    std::string pruneMIDI;
    std::string pruneLoginItem;
    // StringValue accepts an absent key, which suits the two optional tools; the script is
    // required and needs its own test for empty.
    if (!StringValue(request, CFSTR("CommandPath"), &commandPath) || commandPath.empty() ||
        !StringValue(request, CFSTR("PruneMIDI"), &pruneMIDI) ||
        !StringValue(request, CFSTR("PruneLoginItem"), &pruneLoginItem)) {
        return Answer(EINVAL, "UninstallerHelper: the request names no usable uninstall script\n",
                      response);
    }
    TrustedBundlePaths trusted;
    if (!CheckTrustedBundlePaths(commandPath, pruneMIDI, pruneLoginItem, &trusted, &log)) {
        return Answer(EPERM, log, response);
    }
    // Raised only after the right and the paths have passed, and before the loop, since RunAsRoot
    // needs effective user ID 0.
    err = MoreSecSetPrivilegedEUID();
    if (err != noErr) {
        return Answer(err, "UninstallerHelper: cannot act as root\n", response);
    }
    // Every step runs, so that one failure does not leave the rest in place; the first
    // failure is the command's status.
    long status = 0;
    for (const std::string* path :
         {&trusted.commandPath, &trusted.pruneMIDIPath, &trusted.pruneLoginItemPath}) {
        if (path->empty()) {
            continue;
        }
        RootProcessResult step = RunAsRoot(*path);
        log += step.output;
        // Statuses 0, 3 and 1 give 3: a later failure shows in the log but does not replace the
        // first.
        if (status == 0) {
            status = step.status;
        }
    }
    return Answer(status, log, response);
}
