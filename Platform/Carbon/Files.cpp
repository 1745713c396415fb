/*
 * Copies a reference's stored path into a caller's buffer, after checking that the path is
 * terminated and fits.
 */
#include "Carbon/Files.h"

#include <cstring>

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
    if (ref == nullptr || path == nullptr) {
        return paramErr;
    }
    std::size_t length = ::strnlen(ref->hidden, sizeof(ref->hidden));
    if (length == sizeof(ref->hidden) || length == 0) {
        return paramErr;
    }
    // The NUL counts too: "/tmp" needs a maxPathSize of at least 5.
    if (length + 1 > maxPathSize) {
        if (maxPathSize > 0) {
            path[0] = '\0';
        }
        return pathTooLongErr;
    }
    std::memcpy(path, ref->hidden, length + 1);
    return noErr;
}
