#pragma once

// The File Manager's references to file-system objects and its result codes.
//
// An FSRef here names a file-system object (a folder, a file, a symbolic link itself) by
// its absolute path, as the lookup that made it formed it. It is a plain value: copy it
// freely; it owns nothing. An object is never reached through a symbolic link in its last
// component: a reference to a link is a reference to the link.

#include <CoreFoundation/CFURL.h>
#include <System/MacTypes.h>

// File Manager result codes (OSErr); never errno values.
enum : OSErr {
    dskFulErr = -34,          // the volume is full
    nsvErr = -35,             // no such volume (a folder domain that does not exist here)
    ioErr = -36,              // an I/O error, or a failure with no closer code
    bdNamErr = -37,           // a bad name: a path component or the whole path is too long
    fnfErr = -43,             // file or folder not found
    wPrErr = -44,             // the volume is read-only
    fBsyErr = -47,            // a folder to delete is not empty
    dupFNErr = -48,           // the name is already taken
    paramErr = -50,           // a bad argument (a null pointer)
    permErr = -54,            // permission denied, or a planted symbolic link refused
    dirNFErr = -120,          // a path component is not a folder
    errFSNoMoreItems = -1417, // an iterator has passed its folder's last item
    pathTooLongErr = -2110,   // the path does not fit into the caller's buffer
};

struct FSRef {
    // The NUL-terminated absolute path.
    char hidden[4096];
};

// Writes the reference's path, NUL-terminated, into path. paramErr for a null ref or
// path; pathTooLongErr when path and its NUL do not fit in maxPathSize bytes (path is then
// left as an empty string when maxPathSize is not 0).
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);

// Names of objects, in UTF-16 as the File Manager takes them.
using UniCharCount = unsigned long;
using ItemCount = unsigned long;
using TextEncoding = UInt32;
enum : TextEncoding { kTextEncodingUnknown = 0xFFFF };

// What a catalog call reads or writes.
using FSCatalogInfoBitmap = UInt32;
enum : FSCatalogInfoBitmap {
    kFSCatInfoNone = 0,
    kFSCatInfoNodeFlags = 0x00000002,
    kFSCatInfoPermissions = 0x00000400,
};

enum : UInt16 {
    kFSNodeIsDirectoryMask = 0x0010,
};

// An object's owner, group and mode; mode is the whole st_mode word (type bits too).
struct FSPermissionInfo {
    UInt32 userID;
    UInt32 groupID;
    UInt8 reserved1;
    UInt8 userAccess;
    UInt16 mode;
    UInt32 reserved2;
};

struct FSCatalogInfo {
    UInt16 nodeFlags;
    FSPermissionInfo permissions;
};

// The platform's other ways of naming an object; no call here fills them, so every such
// argument must be null.
struct FSSpec;
struct HFSUniStr255 {
    UInt16 length;
    UniChar unicode[255];
};

// Looks the object `name` up in the folder parentRef and sets *newRef to it.
//   fnfErr   nothing has that name;  dirNFErr parentRef is no folder
//   bdNamErr an empty name, longer than 255 units, ".", "..", or holding '/' or NUL
OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncoding textEncodingHint, FSRef* newRef);

// Makes the folder `name` in parentRef (mode 0777 less the umask, or exactly the mode of
// catalogInfo when whichInfo has kFSCatInfoPermissions). dupFNErr when the name is taken.
// newRef may be null; newSpec must be; *newDirID, when given, is set to 0.
OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                               FSRef* newRef, FSSpec* newSpec, UInt32* newDirID);

// Makes the empty file `name` in parentRef, never through a link (0666 less the umask, or
// exactly the mode of catalogInfo with kFSCatInfoPermissions). dupFNErr when the name is
// taken. newRef may be null; newSpec must be.
OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                          FSRef* newRef, FSSpec* newSpec);

// Reads what whichInfo asks for. outName, fsSpec and parentRef must be null.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef);

// With kFSCatInfoPermissions: gives the object the owner, group and permission bits of
// catalogInfo (an owner or group that does not change is left alone). permErr when the
// system refuses a change.
OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo,
                       const FSCatalogInfo* catalogInfo);

// Removes a file, a link or an empty folder; fBsyErr for a folder that is not empty.
OSErr FSDeleteObject(const FSRef* ref);

// Listing a folder: the items of one folder (not of its sub-folders), without "." and "..".
using FSIteratorFlags = UInt32;
enum : FSIteratorFlags { kFSIterateFlat = 0 };
struct OpaqueFSIterator;
using FSIterator = OpaqueFSIterator*;

OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags iteratorFlags, FSIterator* iterator);
OSErr FSCloseIterator(FSIterator iterator);

// Up to maximumObjects further items; *actualObjects of them were stored (catalogInfos and
// refs may each be null). errFSNoMoreItems once the folder has no more (with the last
// items, or with none). containerChanged, specs and names must be null.
OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount* actualObjects,
                           Boolean* containerChanged, FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo* catalogInfos, FSRef* refs, FSSpec* specs,
                           HFSUniStr255* names);

// A file URL of the object (a folder's URL ends in a slash); NULL when it cannot be made.
CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef* fsRef);

// True, and *fsRef set, when the URL's path names an existing object.
Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef);
