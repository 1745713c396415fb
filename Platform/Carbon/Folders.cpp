#include "Carbon/Folders.h"

#include "Carbon/Internal/FolderLocation.h"
#include "Carbon/Internal/FolderWalk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

using Platform::Carbon::FolderLocation;

OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder,
                   FSRef* foundRef) {
    if (foundRef == nullptr) {
        return paramErr;
    }
    FolderLocation location;
    if (OSErr located = Platform::Carbon::LocateFolder(vRefNum, folderType, &location);
        located != noErr) {
        return located;
    }
    if (location.path.size() >= sizeof(foundRef->hidden)) {
        return bdNamErr;
    }
    if (OSErr reached = Platform::Carbon::ReachFolder(location, createFolder); reached != noErr) {
        return reached;
    }
    if (location.mustBePrivate) {
        // Another user's folder, or one others may write, at a private folder's place is
        // refused: what the caller keeps there could be swapped.
        struct stat st {};
        if (::lstat(location.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            return permErr;
        }
    }
    std::memcpy(foundRef->hidden, location.path.c_str(), location.path.size() + 1);
    return noErr;
}
