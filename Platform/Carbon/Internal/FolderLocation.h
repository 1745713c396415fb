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
};

// noErr and *location, or fnfErr / nsvErr when the domain has no such folder here.
OSErr LocateFolder(FSVolumeRefNum domain, OSType folderType, FolderLocation* location);

// The user's home: $HOME when it is an absolute path, else the effective user's passwd
// entry. Empty when neither gives one.
std::string UserHomePath();

// $PLATFORM_ROOT without its trailing slashes (made absolute against the working folder
// when relative), or empty for the real root.
std::string PlatformRootPath();

} // namespace Platform::Carbon
