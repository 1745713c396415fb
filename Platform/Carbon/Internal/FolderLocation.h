#pragma once

// Where a folder of a domain lies on this system, and the rights it is made with.

#include <Carbon/Folders.h>

#include <sys/types.h>

#include <string>

namespace Platform::Carbon {

struct FolderLocation {
    std::string path;               // absolute, no trailing slash (except "/")
    mode_t intermediateMode = 0755; // for missing folders above it
    mode_t finalMode = 0755;        // for the folder itself
    bool forceFinalMode = false;    // set finalMode exactly, whatever the umask
    // The folder must be the caller's alone: a real folder (no link) of the effective
    // user's with no rights for group or others, checked after it was reached.
    bool mustBePrivate = false;
    // When set, a private folder whose place holds anything else gives way to one of the
    // caller's named with this prefix and a random ending (mkdtemp) beside it: the place
    // has a predictable name in a folder everyone may write, where another user can put
    // something first.
    std::string privateStandIn;
};

// noErr and *location, or fnfErr / nsvErr when the domain has no such folder here.
OSErr LocateFolder(FSVolumeRefNum domain, OSType folderType, FolderLocation* location);

// The environment variables below are ignored in a set-user-ID or otherwise secure process
// (AT_SECURE), whose environment comes from a less privileged caller.

// The user's home: $HOME when it is an absolute path, else the effective user's passwd
// entry. Empty when neither gives one.
std::string UserHomePath();

// The base of the user's temporary items: $TMPDIR when it is an absolute path, else /tmp.
// Unless that folder is the user's alone (owned, no rights for others) or not there yet
// (the lookup then makes it so), the user's own
// folder below it, "temporary-items-<uid>", is used in its place.
void LocateTemporaryItems(FolderLocation* location);

// Whether `path` is a real folder of the effective user's with no rights for others.
bool IsPrivateFolder(const std::string& path);

// The caller's own private folder "<prefix>XXXXXX" (made now with mkdtemp when there is
// none and `create`): noErr and *path, fnfErr when there is none, else a File Manager code.
OSErr ReachPrivateStandIn(const std::string& prefix, bool create, std::string* path);

// $PLATFORM_ROOT without its trailing slashes (made absolute against the working folder
// when relative), or empty for the real root.
std::string PlatformRootPath();

} // namespace Platform::Carbon
