/*
 * Looks up, creates, describes, changes and deletes single files and folders by translating FSRef
 * calls into POSIX ones. An FSRef is turned back into a path at each call; a child's path comes
 * from its parent and name through NewObjectPath. The create calls carry err through their steps,
 * each running only while it is noErr, and errno is converted right after the call that set it.
 * Objects are examined with lstat, so a symbolic link is treated as itself; only the parent folder
 * is checked with stat, which follows links.
 */
#include "Carbon/Files.h"

#include "Carbon/Internal/CatalogPath.h"
#include "Carbon/Internal/FolderWalk.h"

#include <System/FileDescriptor.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

using Platform::Carbon::ChildPath;
using Platform::Carbon::FileManagerErrorFromErrno;
using Platform::Carbon::InFolderIgnoringOwnership;
using Platform::Carbon::MakeRef;
using Platform::Carbon::PathOfRef;

namespace {

// A volume that ignores ownership reports this group for every file.
constexpr UInt32 kUnknownGroupID = 99;

// False also when the bit is set but no info is given; the create calls then keep the default mode
// and do not fail.
bool WantsPermissions(FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo) {
    return (whichInfo & kFSCatInfoPermissions) != 0 && catalogInfo != nullptr;
}

// The folder of a new object must be a folder; anything else is dirNFErr, as on the
// platform, rather than the errno of the create.
OSErr CheckParentIsFolder(const FSRef* parentRef) {
    struct stat st {};
    if (::stat(PathOfRef(parentRef).c_str(), &st) != 0) {
        return FileManagerErrorFromErrno(errno);
    }
    return S_ISDIR(st.st_mode) ? OSErr{noErr} : OSErr{dirNFErr};
}

// Shared by lookup and creation: it builds the child's path, then checks the parent. Whether the
// child exists is left to the caller.
OSErr NewObjectPath(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                    std::string* path) {
    OSErr err = ChildPath(parentRef, nameLength, name, path);
    if (err == noErr) {
        err = CheckParentIsFolder(parentRef);
    }
    return err;
}

} // namespace

OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncoding /*textEncodingHint*/, FSRef* newRef) {
    if (newRef == nullptr) {
        return paramErr;
    }
    std::string path;
    OSErr err = NewObjectPath(parentRef, nameLength, name, &path);
    struct stat st {};
    // With lstat even a link whose target is gone can get a reference.
    if (err == noErr && ::lstat(path.c_str(), &st) != 0) {
        err = FileManagerErrorFromErrno(errno);
    }
    if (err == noErr) {
        err = MakeRef(path, newRef);
    }
    return err;
}

OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                               FSRef* newRef, FSSpec* newSpec, UInt32* newDirID) {
    if (newSpec != nullptr) {
        return paramErr;
    }
    std::string path;
    OSErr err = NewObjectPath(parentRef, nameLength, name, &path);
    FSRef made{};
    if (err == noErr) {
        // Made before mkdir, so that a path MakeRef refuses fails with nothing created.
        err = MakeRef(path, &made);
    }
    if (err == noErr && ::mkdir(path.c_str(), 0777) != 0) {
        err = FileManagerErrorFromErrno(errno);
    }
    if (err == noErr && WantsPermissions(whichInfo, catalogInfo)) {
        // The new folder gets exactly these bits, whatever the umask took off.
        Platform::FileDescriptor folder(
            ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The mask keeps the permission, set-ID and sticky bits and drops the file type: 040755,
        // as FSGetCatalogInfo reports a folder, gives 0755.
        if (!folder || ::fchmod(folder.get(), catalogInfo->permissions.mode & 07777) != 0) {
            err = FileManagerErrorFromErrno(errno);
        }
    }
    if (err == noErr) {
        if (newRef != nullptr) {
            *newRef = made;
        }
        if (newDirID != nullptr) {
            *newDirID = 0;
        }
    }
    return err;
}

OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                          FSRef* newRef, FSSpec* newSpec) {
    if (newSpec != nullptr) {
        return paramErr;
    }
    std::string path;
    OSErr err = NewObjectPath(parentRef, nameLength, name, &path);
    FSRef made{};
    if (err == noErr) {
        err = MakeRef(path, &made);
    }
    Platform::FileDescriptor file;
    if (err == noErr) {
        // O_EXCL makes an existing name an error, a link included, so nothing already there is
        // opened or changed.
        file.reset(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file) {
            err = FileManagerErrorFromErrno(errno);
        }
    }
    // Sets the mode past the umask: with umask 022 the create gives 0644, and a wanted 0664 is
    // then applied in full.
    if (err == noErr && WantsPermissions(whichInfo, catalogInfo) &&
        ::fchmod(file.get(), catalogInfo->permissions.mode & 07777) != 0) {
        err = FileManagerErrorFromErrno(errno);
    }
    if (err == noErr && newRef != nullptr) {
        *newRef = made;
    }
    return err;
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef) {
    std::string path = PathOfRef(ref);
    // With kFSCatInfoNone catalogInfo may be null: the call then only tells whether the object can
    // be found.
    if (path.empty() || outName != nullptr || fsSpec != nullptr || parentRef != nullptr ||
        (whichInfo != kFSCatInfoNone && catalogInfo == nullptr)) {
        return paramErr;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return FileManagerErrorFromErrno(errno);
    }
    if ((whichInfo & kFSCatInfoNodeFlags) != 0) {
        catalogInfo->nodeFlags = S_ISDIR(st.st_mode) ? kFSNodeIsDirectoryMask : 0;
    }
    if ((whichInfo & kFSCatInfoPermissions) != 0) {
        catalogInfo->permissions = FSPermissionInfo{};
        catalogInfo->permissions.userID = st.st_uid;
        catalogInfo->permissions.groupID =
            InFolderIgnoringOwnership(path) ? kUnknownGroupID : st.st_gid;
        // Includes the file type bits: a regular file with 0644 reports 0100644, which fits in 16
        // bits.
        catalogInfo->permissions.mode = static_cast<UInt16>(st.st_mode);
    }
    return noErr;
}

OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo,
                       const FSCatalogInfo* catalogInfo) {
    std::string path = PathOfRef(ref);
    if (path.empty() || (whichInfo != kFSCatInfoNone && catalogInfo == nullptr)) {
        return paramErr;
    }
    // Permissions are all that can be set; without their bit the object is not even looked up.
    if ((whichInfo & kFSCatInfoPermissions) == 0) {
        return noErr;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return FileManagerErrorFromErrno(errno);
    }
    const FSPermissionInfo& wanted = catalogInfo->permissions;
    // Where ownership is ignored, FSGetCatalogInfo reports kUnknownGroupID, and writing that back
    // must not reach lchown. Ownership goes before the mode because changing it can clear the
    // set-ID bits, which chmod then sets again.
    if (!InFolderIgnoringOwnership(path)) {
        // An ID of -1 tells lchown to leave that one alone. For a file owned by 1000:1000 and a
        // wanted 1000:27 the call gets -1 and 27. When both match there is no call, so writing
        // back unchanged info needs no right to change ownership.
        uid_t owner = wanted.userID == st.st_uid ? static_cast<uid_t>(-1) : wanted.userID;
        gid_t group = wanted.groupID == st.st_gid ? static_cast<gid_t>(-1) : wanted.groupID;
        if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
            ::lchown(path.c_str(), owner, group) != 0) {
            return FileManagerErrorFromErrno(errno);
        }
    }
    // A link has no permission bits of its own on Linux.
    if (!S_ISLNK(st.st_mode) && ::chmod(path.c_str(), wanted.mode & 07777) != 0) {
        return FileManagerErrorFromErrno(errno);
    }
    return noErr;
}

OSErr FSDeleteObject(const FSRef* ref) {
    std::string path = PathOfRef(ref);
    if (path.empty()) {
        return paramErr;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return FileManagerErrorFromErrno(errno);
    }
    // Decided from lstat, so a link to a folder goes to unlink below and its target stays.
    if (S_ISDIR(st.st_mode)) {
        if (::rmdir(path.c_str()) != 0) {
            // A folder with content is not emptied: either errno that POSIX allows for this case
            // becomes fBsyErr.
            return errno == ENOTEMPTY || errno == EEXIST ? OSErr{fBsyErr}
                                                         : FileManagerErrorFromErrno(errno);
        }
        return noErr;
    }
    if (::unlink(path.c_str()) != 0) {
        return FileManagerErrorFromErrno(errno);
    }
    return noErr;
}
