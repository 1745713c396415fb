#pragma once

// Opens what a path names only when nobody but root can change it or any folder on the
// way from "/": each folder root's and writable by nobody else (a sticky folder of root's
// counts too, since nobody else may rename or remove root's entries in it), each symbolic
// link on the way root's (followed, its target checked the same way), and the end root's
// and writable by nobody else. The descriptors are opened one component at a time, so
// what was checked is what is opened.

// A refusal's context is the reason, as the trampoline shows it.

#include <System/ErrorOr.h>
#include <System/FileDescriptor.h>

#include <string>

namespace Platform::Security {

class RootOnlyPath {
public:
    // What `path` (absolute) names, opened for reading (a folder with O_DIRECTORY).
    static ErrorOr<FileDescriptor> open(const std::string& path);

    // Succeeds when `path` (absolute) is a folder only root can change, or names nothing
    // yet in a folder that nobody but root may add entries to (so only root could make it).
    static ErrorOr<void> checkFolderOrAbsent(const std::string& path);

private:
    // With absentAllowed, a path that names nothing yet where only root may add it gives
    // a descriptor that holds nothing.
    static ErrorOr<FileDescriptor> walk(const std::string& path, bool absentAllowed, int links);
};

} // namespace Platform::Security
