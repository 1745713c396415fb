#pragma once

// Walks a folder path from the root one component at a time, creating what is missing
// when asked, without letting a symbolic link planted in a world-writable folder
// redirect the walk.

#include "Carbon/Internal/FolderLocation.h"

namespace Platform::Carbon {

// noErr when location.path is a folder (made now when create is true), else a File
// Manager code.
OSErr ReachFolder(const FolderLocation& location, bool create);

// The File Manager code for a failed system call's errno.
OSErr FileManagerErrorFromErrno(int error);

} // namespace Platform::Carbon
