/*
 * Represents file URLs as path text, a folder flag and a base folder that is empty for absolute
 * paths. The two creators that take a raw path go through makeFileURL, which tidies it and picks
 * the base; the editing calls split or join an existing path and build a new object, passing the
 * base on so a relative result still resolves against the same folder. The constructor derives the
 * percent-encoded text once, and CFURLGetString hands that out.
 */
#include <CoreFoundation/CFURL.h>

#include "Internal/CFStringImpl.h"
#include "Internal/CFURLImpl.h"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

// Stops at one character, so "/tmp//" becomes "/tmp" while "/" and "//" both end as "/".
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string workingFolder() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
}

// Characters written as they are in a URL's path; the rest is percent-encoded.
bool isPlainPathCharacter(unsigned char c) {
    // strchr also matches the terminating NUL, so this returns true for c == 0; urlText has to
    // exclude that byte itself.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
}

std::string urlText(const std::string& absolutePath, bool isDirectory) {
    std::string text = "file://";
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F: a space (0x20) gives
    // "%20", and the UTF-8 bytes C3 A9 give "%C3%A9".
    for (unsigned char c : absolutePath) {
        if (isPlainPathCharacter(c) && c != 0) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 0xF];
        }
    }
    if (isDirectory && absolutePath != "/") {
        text += '/';
    }
    return text;
}

const __CFURL* url(CFURLRef ref, const char* function) {
    return CF::cast<__CFURL>(ref, function);
}

// The folder part and the last component of a path.
std::pair<std::string, std::string> splitLast(const std::string& path) {
    // "a/b" gives "a" and "b", "/a" gives "/" and "a", and a bare "a" gives an empty folder. For
    // "/" the last component is empty, so callers that need a name handle the root first.
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {"", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

__CFURL::__CFURL(std::string path, bool isDirectory, std::string base)
    : fPath(std::move(path)), fIsDirectory(isDirectory), fBase(std::move(base)) {
    // Runs in the body because absolutePath() needs the members set; the path and base parameters
    // have been moved from by now.
    fString = CF::makeString(urlText(absolutePath(), fIsDirectory));
    if (fString == nullptr) {
        // Percent-encoding leaves plain ASCII only, so this cannot fail; keep a value anyway.
        fString = CF::makeString(std::string_view("file:///"));
    }
}

__CFURL::~__CFURL() {
    CFRelease(fString);
}

std::string __CFURL::describe() const {
    return CF::utf8(fString);
}

namespace CF {

__CFURL* makeFileURL(std::string path, bool isDirectory) {
    if (path.empty()) {
        return nullptr;
    }
    path = withoutTrailingSlashes(std::move(path));
    // The working folder is captured here, so a later chdir does not change what a relative URL
    // means. This must read path before the next line moves it.
    std::string base = path.front() == '/' ? std::string() : workingFolder();
    return new __CFURL(std::move(path), isDirectory, std::move(base));
}

} // namespace CF

CFTypeID CFURLGetTypeID() {
    return CF::kURLTypeID;
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory) {
    if (buffer == nullptr || bufLen <= 0) {
        return nullptr;
    }
    std::string path(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(bufLen));
    // The path ends at the first NUL even if bufLen goes further; a leading NUL leaves it empty,
    // and makeFileURL then returns null.
    if (path.find('\0') != std::string::npos) {
        path.resize(path.find('\0'));
    }
    return CF::makeFileURL(std::move(path), isDirectory);
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle,
                                       Boolean isDirectory) {
    if (filePath == nullptr) {
        return nullptr;
    }
    return CF::makeFileURL(CF::utf8(filePath), isDirectory);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef anURL,
                                               CFStringRef pathComponent, Boolean isDirectory) {
    const __CFURL* u = url(anURL, "CFURLCreateCopyAppendingPathComponent");
    std::string component = CF::utf8(pathComponent);
    // The root is joined without a second slash: "/" and "a" give "/a", not "//a".
    std::string path = u->fPath == "/" ? "/" + component : u->fPath + "/" + component;
    return new __CFURL(withoutTrailingSlashes(path), isDirectory, u->fBase);
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef anURL) {
    const __CFURL* u = url(anURL, "CFURLCreateCopyDeletingLastPathComponent");
    if (u->fPath == "/") {
        return new __CFURL("/", true, "");
    }
    auto [folder, last] = splitLast(u->fPath);
    // A single relative name such as "a" has no folder part, so its parent is ".", meaning the
    // base folder itself.
    if (folder.empty()) {
        return new __CFURL(".", true, u->fBase);
    }
    return new __CFURL(folder, true, u->fBase);
}

CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef, CFURLRef anURL,
                                               CFStringRef extension) {
    const __CFURL* u = url(anURL, "CFURLCreateCopyAppendingPathExtension");
    // The dot is added here, so the extension comes without one: "/tmp/a" and "txt" give
    // "/tmp/a.txt".
    return new __CFURL(u->fPath + "." + CF::utf8(extension), u->fIsDirectory, u->fBase);
}

CFURLRef CFURLCreateCopyDeletingPathExtension(CFAllocatorRef, CFURLRef anURL) {
    const __CFURL* u = url(anURL, "CFURLCreateCopyDeletingPathExtension");
    auto [folder, last] = splitLast(u->fPath);
    std::size_t dot = last.rfind('.');
    // A name like ".profile" counts as having no extension. The same object is then returned with
    // an extra reference, so the caller releases it just as it would a new one.
    if (dot == std::string::npos || dot == 0) {
        CFRetain(anURL);
        return anURL;
    }
    // Cuts from the dot on: "/a/b.txt" has 8 characters, its last component 5 with the dot at 1,
    // so 8 - (5 - 1) = 4 are kept, "/a/b".
    std::string path = u->fPath.substr(0, u->fPath.size() - (last.size() - dot));
    return new __CFURL(path, u->fIsDirectory, u->fBase);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef anURL, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen) {
    const __CFURL* u = url(anURL, "CFURLGetFileSystemRepresentation");
    std::string path = resolveAgainstBase ? u->absolutePath() : u->fPath;
    // The extra one is for the NUL, so "/tmp" needs a maxBufLen of at least 5. On failure nothing
    // is written.
    if (buffer == nullptr || static_cast<CFIndex>(path.size()) + 1 > maxBufLen) {
        return false;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle) {
    return CF::makeString(url(anURL, "CFURLCopyFileSystemPath")->fPath);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef anURL) {
    const __CFURL* u = url(anURL, "CFURLCopyLastPathComponent");
    if (u->fPath == "/") {
        return CF::makeString(std::string_view("/"));
    }
    return CF::makeString(splitLast(u->fPath).second);
}

CFStringRef CFURLCopyPathExtension(CFURLRef anURL) {
    std::string last = splitLast(url(anURL, "CFURLCopyPathExtension")->fPath).second;
    std::size_t dot = last.rfind('.');
    // "a.tar.gz" gives "gz"; ".profile" and "a." give null, although deleting the extension of
    // "a." does remove its dot.
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) {
        return nullptr;
    }
    return CF::makeString(last.substr(dot + 1));
}

Boolean CFURLHasDirectoryPath(CFURLRef anURL) {
    return url(anURL, "CFURLHasDirectoryPath")->fIsDirectory;
}

CFStringRef CFURLGetString(CFURLRef anURL) {
    // Not retained for the caller: the URL's destructor releases this string, so retain it to keep
    // it longer than the URL.
    return url(anURL, "CFURLGetString")->fString;
}

CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL) {
    const __CFURL* u = url(relativeURL, "CFURLCopyAbsoluteURL");
    if (u->fBase.empty()) {
        CFRetain(relativeURL);
        return relativeURL;
    }
    return new __CFURL(u->absolutePath(), u->fIsDirectory, "");
}
