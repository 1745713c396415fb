#pragma once

// The self-repair of a helper tool that privileged execution started from a sealed copy of
// its file. The user's file may have been rewritten since the administrator approved it,
// so the copy's own image (what was approved and runs now), root-owned and set-user-ID,
// takes the file's place, instead of the file being made root's as it is.
//
// Both return 0 or a positive errno value, as the rest of the module.

// True when the running executable is a memory file sealed against every change.
bool MoreSecRunsFromSealedImage(void);
bool MoreSecIsSealedImage(int fd);

// Installs `image` (the running executable, sealed) as `name` in `folder`, the folder
// that privileged execution started it from, as the trampoline opened and checked it
// before the dialog (never found again by its path, which may lead elsewhere by now): a
// new root-owned file with mode 04555, the group and the times of the file it replaces,
// renamed over it. Refused with EPERM unless `name` in that folder holds the very same
// bytes in one regular file with one link, the folder is one that only the file's owner
// can change (the user's folder: nobody else's file can be put at stake by where the
// user's copy lies) and its file system honours set-user-ID.
int MoreSecInstallRepairedImage(int image, int folder, const char* name);
