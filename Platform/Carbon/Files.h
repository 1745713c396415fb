#pragma once

// The File Manager's references to file-system objects and its result codes.
//
// An FSRef here names a folder by its absolute path, as the folder lookup formed it. It is
// a plain value: copy it freely; it owns nothing.

#include <System/MacTypes.h>

// File Manager result codes (OSErr); never errno values.
enum : OSErr {
    dskFulErr = -34,        // the volume is full
    nsvErr = -35,           // no such volume (a folder domain that does not exist here)
    ioErr = -36,            // an I/O error, or a failure with no closer code
    bdNamErr = -37,         // a bad name: a path component or the whole path is too long
    fnfErr = -43,           // file or folder not found
    wPrErr = -44,           // the volume is read-only
    dupFNErr = -48,         // the name is already taken
    paramErr = -50,         // a bad argument (a null pointer)
    permErr = -54,          // permission denied, or a planted symbolic link refused
    dirNFErr = -120,        // a path component is not a folder
    pathTooLongErr = -2110, // the path does not fit into the caller's buffer
};

struct FSRef {
    // The NUL-terminated absolute path.
    char hidden[4096];
};

// Writes the reference's path, NUL-terminated, into path. paramErr for a null ref or
// path; pathTooLongErr when path and its NUL do not fit in maxPathSize bytes (path is then
// left as an empty string when maxPathSize is not 0).
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);
