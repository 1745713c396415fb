#pragma once

// Resolves a path one component at a time from a folder descriptor, so that no component
// can be swapped between being looked at and being used, and follows a symbolic link
// only where the link rule allows it: inside a world-writable folder, only a link that
// belongs to the follower (the effective user) or to that folder's owner is followed.
// The kernel applies that rule itself when fs.protected_symlinks is 1; a walk here gives
// the same answer whatever the machine's setting, so a link that another user planted in
// /tmp or in the shared user-data folder cannot redirect a read, a write or a mkdir.
//
// Each call that fails gives one of these codes:
//   ENOENT   something on the path is missing (and was not to be made)
//   ENOTDIR  something on the path is no folder
//   EPERM    a symbolic link that the link rule refuses (the link is left alone)
//   ELOOP    more than 40 links on the way
// or whatever the underlying call reported.

#include <System/ErrorOr.h>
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

    // The folder that holds a path's last component, and that component's name.
    struct Parent {
        FileDescriptor folder;
        std::string leaf;
    };

    // Opens the folder at path (O_PATH). With a creation, missing folders are made on the
    // way (never at the far end of a link: a link to nowhere stays ENOENT).
    static ErrorOr<FileDescriptor> openFolder(const std::string& path,
                                              const Creation* creation = nullptr);

    // Opens the folder that holds path's last component, which the caller then opens
    // relative to it by the leaf's name (with O_NOFOLLOW). EISDIR when the path ends in
    // "/", "." or "..".
    static ErrorOr<Parent> openParent(const std::string& path);

    // mkdir(path, mode) with the parent reached by the walk: EEXIST when anything,
    // a link included, is at path already.
    static ErrorOr<void> makeFolder(const std::string& path, mode_t mode);

    // The link rule: may a walk follow the link described by `link` in the folder parent?
    static bool mayFollowLink(int parent, const struct stat& link);
};

} // namespace Platform
