/*
 * Finds a bundle's Info.plist values, resources and executables on disk. A bundle object reads its
 * Info.plist once, when it is built, while resources and executables are looked up again on each
 * call. The main bundle is worked out from the running executable, created on first use and kept
 * for good; others come from CFBundleCreate and are counted normally. Lookups return NULL for what
 * does not exist. Results of the Copy calls belong to the caller, and those of the Get calls
 * belong to the bundle.
 */
#include <CoreFoundation/CFBundle.h>

#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFURLAccess.h>

#include "Internal/CFStringImpl.h"
#include "Internal/CFURLImpl.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

// A bundle folder. For the Mac layout its Info.plist and executables lie in Contents/;
// a bare program's main bundle is the folder it lies in, without an Info.plist.
struct __CFBundle final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kBundleTypeID;

    __CFBundle(std::string path, std::string executablePath, bool immortal);
    // Gives back the two references made in the constructor. The main bundle is immortal and does
    // not come here through CFRelease.
    ~__CFBundle() override {
        CFRelease(fURL);
        CFRelease(fInfo);
    }

    CFTypeID typeID() const override { return kTypeID; }
    std::string describe() const override { return std::string("CFBundle ").append(fPath); }

    std::string contents() const { return fPath + "/Contents"; }

    const std::string fPath;
    const std::string fExecutablePath; // known for the main bundle only
    // Members are initialised in the order of declaration, and this one and fInfo are built from
    // the two paths, so both paths must stay above them.
    CFURLRef fURL;
    CFDictionaryRef fInfo;
};

namespace {

bool exists(const std::string& path, bool* isDirectory = nullptr) {
    struct stat info;
    // stat follows symbolic links: a link to a folder counts as a folder, and a dangling link as
    // missing. On failure *isDirectory is left unchanged.
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    if (isDirectory != nullptr) {
        *isDirectory = S_ISDIR(info.st_mode);
    }
    return true;
}

CFURLRef urlIfExists(const std::string& path) {
    bool isDirectory = false;
    // The caller owns the URL.
    return exists(path, &isDirectory) ? CF::makeFileURL(path, isDirectory) : nullptr;
}

// Contents/Info.plist as a dictionary, or an empty one.
CFDictionaryRef readInfo(const std::string& bundlePath) {
    std::string path = bundlePath + "/Contents/Info.plist";
    CFURLRef url = CF::makeFileURL(path, false);
    CFDataRef data = nullptr;
    CFPropertyListRef plist = nullptr;
    // A file that cannot be read leaves plist NULL and ends in the empty dictionary below, as does
    // text that does not parse.
    if (CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, nullptr)) {
        plist = CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr);
        CFRelease(data);
    }
    CFRelease(url);
    // The reference passes to the caller. A property list whose root is something else, such as an
    // array, is released and replaced.
    if (plist != nullptr && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
        return static_cast<CFDictionaryRef>(plist);
    }
    if (plist != nullptr) {
        CFRelease(plist);
    }
    // Returning an empty dictionary instead of NULL lets the key lookups go without a check.
    return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                              &kCFTypeDictionaryValueCallBacks);
}

// "/usr/bin/tool" gives "/usr/bin", "/tool" gives "/", and a name without a slash gives ".".
std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

__CFBundle* makeMainBundle() {
    char buffer[PATH_MAX];
    // readlink adds no closing zero, so the string is built from the length it returns. If it
    // fails, "/" stands in and the folder becomes "/" as well.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string executable = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "/";
    std::string folder = folderOf(executable);
    // "/Apps/Foo.app/Contents/MacOS/Foo" lies in "/Apps/Foo.app/Contents/MacOS", which leaves
    // "/Apps/Foo.app" as the bundle. Other programs get their own folder.
    if (endsWith(folder, "/Contents/MacOS")) {
        std::string bundle =
            folder.substr(0, folder.size() - std::string("/Contents/MacOS").size());
        return new __CFBundle(bundle, executable, true);
    }
    return new __CFBundle(folder, executable, true);
}

const __CFBundle* bundle(CFBundleRef ref, const char* function) {
    return CF::cast<__CFBundle>(ref, function);
}

} // namespace

__CFBundle::__CFBundle(std::string path, std::string executablePath, bool immortal)
    : Object(immortal), fPath(std::move(path)), fExecutablePath(std::move(executablePath)),
      fURL(CF::makeFileURL(fPath, true)),
      fInfo(fExecutablePath.empty() || exists(fPath + "/Contents/MacOS")
                ? readInfo(fPath)
                : CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks)) {}

CFTypeID CFBundleGetTypeID() {
    return CF::kBundleTypeID;
}

CFBundleRef CFBundleGetMainBundle() {
    // A function-level static is initialised once, even when several threads call at the same
    // time. The caller gets no reference of its own.
    static __CFBundle* mainBundle = makeMainBundle();
    return mainBundle;
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
    if (bundleURL == nullptr) {
        return nullptr;
    }
    std::string path = CF::cast<__CFURL>(bundleURL, "CFBundleCreate")->absolutePath();
    bool isDirectory = false;
    // Only an existing folder is required; one without an Info.plist still gives a bundle, with an
    // empty dictionary.
    if (!exists(path, &isDirectory) || !isDirectory) {
        return nullptr;
    }
    // The empty executable path makes the constructor read Info.plist. Each call builds a separate
    // object, even for the same folder.
    return new __CFBundle(path, "", false);
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef b) {
    CFURLRef url = bundle(b, "CFBundleCopyBundleURL")->fURL;
    // The bundle keeps its own reference, so the caller needs a second one to release.
    CFRetain(url);
    return url;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef b) {
    return bundle(b, "CFBundleGetInfoDictionary")->fInfo;
}

// The value is borrowed from the info dictionary and stays valid while the bundle lives. Callers
// must check its type, as a property list can hold other kinds under any key.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef b, CFStringRef key) {
    if (key == nullptr) {
        return nullptr;
    }
    return CFDictionaryGetValue(CFBundleGetInfoDictionary(b), key);
}

CFStringRef CFBundleGetIdentifier(CFBundleRef b) {
    CFTypeRef identifier = CFBundleGetValueForInfoDictionaryKey(b, kCFBundleIdentifierKey);
    // An identifier of another type is treated as missing, since the cast itself checks nothing.
    return identifier != nullptr && CFGetTypeID(identifier) == CFStringGetTypeID()
               ? static_cast<CFStringRef>(identifier)
               : nullptr;
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef b) {
    return urlIfExists(bundle(b, "CFBundleCopyResourcesDirectoryURL")->contents() + "/Resources");
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef b, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName) {
    const __CFBundle* self = bundle(b, "CFBundleCopyResourceURL");
    if (resourceName == nullptr) {
        return nullptr;
    }
    std::string name = CF::utf8(resourceName);
    // The type may come with or without its dot: "icon" with "png" or ".png" gives "icon.png". The
    // length test also keeps front() away from an empty string.
    if (resourceType != nullptr && CFStringGetLength(resourceType) > 0) {
        std::string type = CF::utf8(resourceType);
        if (type.front() != '.') {
            name += '.';
        }
        name += type;
    }
    // The subfolder is looked for inside each localisation: "images" and "icon.png" give
    // Resources/images/icon.png first, then Resources/Base.lproj/images/icon.png.
    std::string subFolder;
    if (subDirName != nullptr) {
        subFolder.append("/").append(CF::utf8(subDirName));
    }
    std::string resources = self->contents() + "/Resources";
    // The unlocalised resource first, then the localisations in the development language.
    for (const char* localisation : {"", "/Base.lproj", "/en.lproj", "/English.lproj"}) {
        if (CFURLRef url = urlIfExists(resources + localisation + subFolder + "/" + name)) {
            return url;
        }
    }
    return nullptr;
}

CFURLRef CFBundleCopyAuxiliaryExecutableURL(CFBundleRef b, CFStringRef executableName) {
    if (executableName == nullptr) {
        return nullptr;
    }
    const __CFBundle* self = bundle(b, "CFBundleCopyAuxiliaryExecutableURL");
    // Looks in Contents/MacOS only, whatever folder the main program itself runs from.
    return urlIfExists(self->contents() + "/MacOS/" + CF::utf8(executableName));
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef b) {
    const __CFBundle* self = bundle(b, "CFBundleCopyExecutableURL");
    CFTypeRef name = CFBundleGetValueForInfoDictionaryKey(b, kCFBundleExecutableKey);
    // The name in Info.plist wins. When its file is missing the result is NULL, and the stored
    // path is not tried.
    if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
        return CFBundleCopyAuxiliaryExecutableURL(b, static_cast<CFStringRef>(name));
    }
    // Reached without a usable name in Info.plist. Only the main bundle knows its path, so this
    // serves bare programs; other bundles give NULL.
    return self->fExecutablePath.empty() ? nullptr : urlIfExists(self->fExecutablePath);
}
