/*
 * Turns references into path strings and builds new references from paths. ChildPath starts from
 * PathOfRef, so a bad parent is refused before the name is looked at, and MakeRef stores a
 * finished path in a reference. None of these touches the disk; one shared string, set by the test
 * hook, decides what InFolderIgnoringOwnership answers.
 */
#include "Carbon/Internal/CatalogPath.h"

#include "Carbon/FilesTesting.h"

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFString.h>

#include <cstring>
#include <vector>

namespace Platform::Carbon {

namespace {

constexpr UniCharCount kMaximumNameLength = 255;

// Empty means no simulation; otherwise a path without trailing slashes, since it is compared with
// ParentOf's result as plain text.
std::string gFolderIgnoringOwnership;

std::string ParentOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    // Cutting "/etc" at index 0 would leave an empty string, so its parent is given as "/".
    if (slash == std::string::npos || slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

} // namespace

std::string PathOfRef(const FSRef* ref) {
    if (ref == nullptr) {
        return {};
    }
    std::size_t length = ::strnlen(ref->hidden, sizeof(ref->hidden));
    if (length == 0 || length == sizeof(ref->hidden) || ref->hidden[0] != '/') {
        return {};
    }
    return std::string(ref->hidden, length);
}

OSErr ChildPath(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                std::string* path) {
    std::string parent = PathOfRef(parentRef);
    if (parent.empty() || path == nullptr) {
        return paramErr;
    }
    if (nameLength == 0 || nameLength > kMaximumNameLength) {
        return bdNamErr;
    }
    if (name == nullptr) {
        return paramErr;
    }
    // A name is one component: it may not climb, stay, or hide a separator or an end.
    for (UniCharCount i = 0; i < nameLength; ++i) {
        if (name[i] == 0 || name[i] == '/') {
            return bdNamErr;
        }
    }
    auto string = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCharacters(nullptr, name, static_cast<CFIndex>(nameLength)));
    // One UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair 4 for its two units, so
    // 255 units fit in 766 bytes with the NUL.
    std::vector<char> utf8(nameLength * 3 + 1);
    if (!string || !CFStringGetCString(string.get(), utf8.data(), static_cast<CFIndex>(utf8.size()),
                                       kCFStringEncodingUTF8)) {
        return bdNamErr;
    }
    std::string component(utf8.data());
    if (component == "." || component == "..") {
        return bdNamErr;
    }
    *path = parent == "/" ? "/" + component : parent + "/" + component;
    return noErr;
}

OSErr MakeRef(const std::string& path, FSRef* ref) {
    // The NUL takes one of the 4096 bytes, so the longest path that fits has 4095.
    if (path.size() >= sizeof(ref->hidden)) {
        return bdNamErr;
    }
    std::memcpy(ref->hidden, path.c_str(), path.size() + 1);
    return noErr;
}

bool InFolderIgnoringOwnership(const std::string& path) {
    return !gFolderIgnoringOwnership.empty() && ParentOf(path) == gFolderIgnoringOwnership;
}

} // namespace Platform::Carbon

namespace Platform::Carbon::Testing {

void SimulateFolderIgnoringOwnership(const char* folderPath) {
    gFolderIgnoringOwnership = folderPath != nullptr ? folderPath : "";
    while (gFolderIgnoringOwnership.size() > 1 && gFolderIgnoringOwnership.back() == '/') {
        gFolderIgnoringOwnership.pop_back();
    }
}

} // namespace Platform::Carbon::Testing
