#include "Carbon/Internal/FolderWalk.h"

#include "Carbon/Internal/ReachedFolders.h"

#include <System/FileDescriptor.h>
#include <System/PathWalker.h>

#include <cerrno>

namespace Platform::Carbon {

OSErr FileManagerErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return fnfErr;
    case ENOTDIR:
        return dirNFErr;
    case EACCES:
    case EPERM:
    // ELOOP, the error for a symbolic link that is refused or leads round in circles, is reported
    // as a lack of permission.
    case ELOOP:
        return permErr;
    case EROFS:
        return wPrErr;
    case ENOSPC:
    case EDQUOT:
        return dskFulErr;
    case ENAMETOOLONG:
        return bdNamErr;
    case EEXIST:
        return dupFNErr;
    default:
        return ioErr;
    }
}

OSErr ReachFolder(const FolderLocation& location, bool create) {
    if (location.path.empty() || location.path[0] != '/') {
        return fnfErr;
    }
    // A private folder is checked again whole each time, by the caller too.
    const bool mayKeep = !location.mustBePrivate;
    if (mayKeep && ReachedFolders::shared().stillThere(location.path)) {
        return noErr;
    }
    PathWalker::Creation creation;
    creation.intermediateMode = location.intermediateMode;
    creation.finalMode = location.finalMode;
    creation.forceFinalMode = location.forceFinalMode;
    // EIO (a folder made and gone again at once: someone is racing us) gives ioErr.
    auto folder = PathWalker::openFolder(location.path, create ? &creation : nullptr);
    if (folder.isError()) {
        return FileManagerErrorFromErrno(folder.error().code());
    }
    if (mayKeep) {
        ReachedFolders::shared().reached(location.path, folder->get());
    }
    return noErr;
}

} // namespace Platform::Carbon
