#pragma once

// The file operations under the URL-access calls. Each fails with the errno of the system
// call beneath it; only the public calls turn that into a URL-access code (URLErrorFor).

#include <CoreFoundation/CFBase.h>
#include <System/ErrorOr.h>
#include <System/FileDescriptor.h>
#include <System/FileLock.h>

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace CF::ResourceFile {

// The URL-access code for a failure: the one place where errno values become those codes.
SInt32 URLErrorFor(const Platform::Error& error);

// A file opened relative to the folder that holds it; the folder stays open so that the
// name can be checked (or the file removed) later without walking the path again.
struct OpenedFile {
    Platform::FileDescriptor folder;
    std::string name;
    Platform::FileDescriptor fd;
    bool mayCreate = false;
    bool created = false; // by this open
    // The rights a file made by the open gets, whatever the process's file-creation mask;
    // without, 0666 under the mask.
    std::optional<mode_t> madeMode = std::nullopt;
};

// Opens path with flags, never through a symbolic link: the folders on the way are walked
// under the link rule and the file itself is opened with O_NOFOLLOW. With create, a
// missing file is made with 0666 under the mask, or with madeMode (without O_CREAT on an
// existing file: fs.protected_regular refuses that on another user's file in a sticky
// folder).
Platform::ErrorOr<OpenedFile> Open(const std::string& path, int flags, bool create,
                                   std::optional<mode_t> madeMode = std::nullopt);

// A regular file that a reader may take whole.
Platform::ErrorOr<void> CheckReadable(int fd);
// A regular file with this one name: a second name (a hard link) could be another user's
// file planted here, and writing through it would change that file.
Platform::ErrorOr<void> CheckWritable(int fd);

// Does the folder still list the opened file under its name?
bool HasItsName(const OpenedFile& file);

// Locks the opened file; for an exclusive lock, only once the file still has its name,
// since a writer that replaced it (rename) would otherwise make this write go to a file
// nobody reads any more. Opens it again (with the same flags) into *file when it was
// replaced. On a file system without record locks it goes on without one (a lock that
// is not held).
Platform::ErrorOr<Platform::FileLock> Lock(const std::string& path, int flags,
                                           Platform::FileLock::Kind kind, OpenedFile* file);

// The whole file from its start, at most kCFURLMaximumResourceSize bytes.
Platform::ErrorOr<std::vector<UInt8>> ReadWhole(int fd);
// Replaces the file's bytes in place: it keeps its owner and rights.
Platform::ErrorOr<void> WriteWhole(int fd, const UInt8* bytes, std::size_t length);

} // namespace CF::ResourceFile
