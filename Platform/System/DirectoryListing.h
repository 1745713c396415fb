#pragma once

// An open directory stream (opendir, fdopendir), closed when it goes.

#include <System/CHandle.h>

#include <dirent.h>

namespace Platform {

using DirectoryListing = CHandle<DIR, ::closedir>;

} // namespace Platform
