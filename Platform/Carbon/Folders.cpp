#include "Carbon/Folders.h"

#include "Carbon/Internal/FolderLocation.h"
#include "Carbon/Internal/FolderWalk.h"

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
    std::memcpy(foundRef->hidden, location.path.c_str(), location.path.size() + 1);
    return noErr;
}
