/*
 * Converts between file references and Core Foundation URLs, leaving the reference's own form to
 * PathOfRef and MakeRef; either direction first checks with lstat that the object exists, so a
 * dangling link still counts.
 */
#include "Carbon/Files.h"

#include "Carbon/Internal/CatalogPath.h"

#include <sys/stat.h>

#include <string>

using Platform::Carbon::MakeRef;
using Platform::Carbon::PathOfRef;

CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef* fsRef) {
    std::string path = PathOfRef(fsRef);
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
        return nullptr;
    }
    // A link to a folder is not S_ISDIR under lstat, so its URL is made as a file's.
    return CFURLCreateFromFileSystemRepresentation(
        allocator, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()),
        S_ISDIR(st.st_mode));
}

Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef) {
    if (url == nullptr || fsRef == nullptr) {
        return false;
    }
    char path[sizeof(fsRef->hidden)];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path),
                                          sizeof(path)) ||
        path[0] != '/') {
        return false;
    }
    std::string resolved(path);
    // lstat would follow a link written "/a/link/", so that becomes "/a/link" first; "/" stays.
    while (resolved.size() > 1 && resolved.back() == '/') {
        resolved.pop_back();
    }
    struct stat st {};
    if (::lstat(resolved.c_str(), &st) != 0) {
        return false;
    }
    return MakeRef(resolved, fsRef) == noErr;
}
