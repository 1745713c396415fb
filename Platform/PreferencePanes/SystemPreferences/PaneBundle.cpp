/*
 * Turns a bundle path into a running pane, checking the cheap things first: the folder, Info.plist
 * and its keys are verified before any of the bundle's code is loaded. Only then is the shared
 * object opened, its principal class looked up by name and an instance created. Each failure
 * returns an error whose text starts with the path, and the autorelease pools cover the temporary
 * Foundation objects made on the way.
 */
#include "PaneBundle.h"

#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/NSString.h"
#include "objc/runtime.h"

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFString.h>

#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>

namespace Platform::PreferencePanes {

namespace {

// Gives an empty string for a missing key, a value that is not a string, or one without UTF-8
// text, so callers need to test only empty().
std::string StringValue(NSBundle* bundle, CFStringRef key) {
    CFTypeRef value = bundle->objectForInfoDictionaryKey((NSString*)key);
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return {};
    }
    const char* text = ((NSString*)value)->UTF8String();
    return text != nullptr ? text : "";
}

// Trailing slashes go first, then the directory part, then the last extension:
// "/x/Mouse.prefPane/" gives "Mouse" and "A.b.prefPane" gives "A.b". A name whose only dot comes
// first, such as ".pane", is kept whole.
std::string FolderName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    std::string::size_type slash = trimmed.rfind('/');
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

Error Fail(const std::string& why) {
    return Error::fromCode(EINVAL, why);
}

} // namespace

std::string PaneDisplayName(const std::string& path) {
    NSAutoreleasePool pool;
    Retained<NSBundle> bundle =
        NSBundle::initWithPath(NSString::stringWithUTF8String(path.c_str()));
    // Reads only Info.plist and loads none of the bundle's code; without a bundle or a
    // CFBundleName the folder name is used.
    std::string name = bundle ? StringValue(bundle.get(), CFSTR("CFBundleName")) : "";
    return name.empty() ? FolderName(path) : name;
}

ErrorOr<LoadedPane> LoadPaneBundle(const std::string& path) {
    NSAutoreleasePool pool;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Error::fromCode(ENOENT, path + ": no such pane bundle");
    }
    // Any folder makes a bundle; a pane's has its description.
    struct stat infoPlist {};
    if (::stat((path + "/Contents/Info.plist").c_str(), &infoPlist) != 0 ||
        !S_ISREG(infoPlist.st_mode)) {
        return Fail(path + ": not a pane bundle (it has no Contents/Info.plist)");
    }
    NSString* bundlePath = NSString::stringWithUTF8String(path.c_str());
    Retained<NSBundle> bundle = bundlePath ? NSBundle::initWithPath(bundlePath) : nullptr;
    if (!bundle) {
        return Fail(path + ": not a bundle");
    }
    std::string executable = StringValue(bundle.get(), CFSTR("CFBundleExecutable"));
    std::string principal = StringValue(bundle.get(), CFSTR("NSPrincipalClass"));
    if (executable.empty()) {
        return Fail(path + ": Contents/Info.plist names no CFBundleExecutable");
    }
    if (principal.empty()) {
        return Fail(path + ": Contents/Info.plist names no NSPrincipalClass");
    }
    // loadMainView reads this key again later; testing it here rejects the bundle before its code
    // is loaded.
    if (StringValue(bundle.get(), CFSTR("NSMainNibFile")).empty()) {
        return Fail(path + ": Contents/Info.plist names no NSMainNibFile");
    }
    NSString* executablePath =
        bundle->pathForAuxiliaryExecutable(NSString::stringWithUTF8String(executable.c_str()));
    if (executablePath == nullptr) {
        return Fail(path + ": no executable Contents/MacOS/" + executable);
    }
    // Never unloaded: its classes stay described for the rest of the process.
    if (::dlopen(executablePath->UTF8String(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
        const char* why = ::dlerror();
        return Fail(path + ": cannot load Contents/MacOS/" + executable + ": " +
                    (why != nullptr ? why : "unknown error"));
    }
    // Must come after dlopen, because the bundle's classes describe themselves while it loads.
    const ObjC::ClassDescription* description = ObjC::ClassNamed(principal);
    if (description == nullptr) {
        return Fail(path + ": the bundle defines no class " + principal);
    }
    // Both checks precede creation, so a class of another kind is never instantiated.
    if (!description->isSubclassOf(ObjC::ClassNamed("NSPreferencePane")) ||
        !description->canCreateWithBundle()) {
        return Fail(path + ": the class " + principal +
                    " is not a preference pane with initWithBundle:");
    }
    Retained<NSObject> object = description->createWithBundle(bundle.get());
    auto* pane = dynamic_cast<NSPreferencePane*>(object.get());
    if (pane == nullptr) {
        return Fail(path + ": " + principal + " initWithBundle: gave no pane");
    }
    LoadedPane loaded;
    loaded.bundle = bundle;
    // Takes a reference of its own, since `object` gives up its reference when this function
    // returns.
    loaded.pane = Retained<NSPreferencePane>::retain(pane);
    std::string name = StringValue(bundle.get(), CFSTR("CFBundleName"));
    loaded.name = name.empty() ? FolderName(path) : name;
    return loaded;
}

} // namespace Platform::PreferencePanes
