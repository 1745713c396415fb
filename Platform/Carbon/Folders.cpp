#include "Carbon/Folders.h"

#include "Carbon/Internal/FolderLocation.h"
#include "Carbon/Internal/FolderWalk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

using Platform::Carbon::FolderLocation;

namespace {

// Reaches the folder (made when `create`); a private one must be the caller's alone.
OSErr Reach(FolderLocation& location, bool create) {
    const OSErr reached = Platform::Carbon::ReachFolder(location, create);
    if (!location.mustBePrivate ||
        (reached == noErr && Platform::Carbon::IsPrivateFolder(location.path))) {
        return reached;
    }
    if (location.privateStandIn.empty()) {
        // Another user's folder, or one others may write, at a private folder's place is
        // refused: what the caller keeps there could be swapped.
        return reached != noErr ? reached : OSErr{permErr};
    }
    if (reached == fnfErr && !create) {
        return reached;
    }
    // Whatever another user put at the place first, the caller gets a private folder.
    return Platform::Carbon::ReachPrivateStandIn(location.privateStandIn, create, &location.path);
}

} // namespace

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
    if (OSErr reached = Reach(location, createFolder); reached != noErr) {
        return reached;
    }
    if (location.path.size() >= sizeof(foundRef->hidden)) {
        return bdNamErr;
    }
    std::memcpy(foundRef->hidden, location.path.c_str(), location.path.size() + 1);
    return noErr;
}
