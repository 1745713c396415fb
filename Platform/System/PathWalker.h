#pragma once

// Resolves a path one component at a time from a folder descriptor, so that no component
// can be swapped between being looked at and being used, and follows a symbolic link
// only where the link rule allows it: inside a world-writable folder, only a link that
// belongs to the follower (the effective user) or to that folder's owner is followed.
// The kernel applies that rule itself when fs.protected_symlinks is 1; a walk here gives
// the same answer whatever the machine's setting, so a link that another user planted in
// /tmp or in the shared user-data folder cannot redirect a read, a write or a mkdir.
//
// Each call returns 0 or an errno:
//   ENOENT   something on the path is missing (and was not to be made)
//   ENOTDIR  something on the path is no folder
//   EPERM    a symbolic link that the link rule refuses (the link is left alone)
//   ELOOP    more than 40 links on the way
// or whatever the underlying call reported.

#include <System/FileDescriptor.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace Platform {

class PathWalker {
public:
    // How the missing folders of a walk are made.
    struct Creation {
        mode_t intermediateMode = 0755; // folders above the last one
        mode_t finalMode = 0755;        // the last folder of the path
        bool forceFinalMode = false; // give the last folder exactly finalMode, whatever the umask
    };

    // Opens the folder at path (O_PATH). With a creation, missing folders are made on the
    // way (never at the far end of a link: a link to nowhere stays ENOENT).
    static int OpenFolder(const std::string& path, FileDescriptor* folder,
                          const Creation* creation = nullptr);

    // Opens the folder that holds path's last component and gives that component's name,
    // which the caller then opens relative to *parent (with O_NOFOLLOW). EISDIR when the
    // path ends in "/", "." or "..".
    static int OpenParent(const std::string& path, FileDescriptor* parent, std::string* leaf);

    // mkdir(path, mode) with the parent reached by the walk: EEXIST when anything,
    // a link included, is at path already.
    static int MakeFolder(const std::string& path, mode_t mode);

    // The link rule: may a walk follow the link described by `link` in the folder parent?
    static bool MayFollowLink(int parent, const struct stat& link);
};

} // namespace Platform
