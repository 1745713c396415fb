#pragma once

// The file operations under the URL-access calls. Each returns 0 or an errno, as the
// system calls beneath them do; only the public calls turn that into a URL-access code.

#include <CoreFoundation/CFBase.h>
#include <System/FileDescriptor.h>
#include <System/FileLock.h>

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace CF::ResourceFile {

SInt32 URLErrorFor(int error);

// A file opened relative to the folder that holds it; the folder stays open so that the
// name can be checked (or the file removed) later without walking the path again.
struct OpenedFile {
    Platform::FileDescriptor folder;
    std::string name;
    Platform::FileDescriptor fd;
    bool mayCreate = false;
    bool created = false; // by this open
    // The rights a file made by the open gets, whatever the process's file-creation mask;
    // without, 0666 under the mask. Set before Open.
    std::optional<mode_t> madeMode = std::nullopt;
};

// Opens path with flags, never through a symbolic link: the folders on the way are walked
// under the link rule and the file itself is opened with O_NOFOLLOW. With create, a
// missing file is made with 0666 under the mask, or with file->madeMode (without O_CREAT
// on an existing file: fs.protected_regular refuses that on another user's file in a
// sticky folder).
int Open(const std::string& path, int flags, bool create, OpenedFile* file);

// A regular file that a reader may take whole.
int CheckReadable(int fd);
// A regular file with this one name: a second name (a hard link) could be another user's
// file planted here, and writing through it would change that file.
int CheckWritable(int fd);

// Does the folder still list the opened file under its name?
bool HasItsName(const OpenedFile& file);

// Locks the opened file; for an exclusive lock, only once the file still has its name,
// since a writer that replaced it (rename) would otherwise make this write go to a file
// nobody reads any more. Opens it again (with the same flags) when it was replaced. On a
// file system without record locks it goes on without one.
int Lock(const std::string& path, int flags, Platform::FileLock::Kind kind, OpenedFile* file,
         Platform::FileLock* lock);

// The whole file from its start, at most kCFURLMaximumResourceSize bytes.
int ReadWhole(int fd, std::vector<UInt8>* bytes);
// Replaces the file's bytes in place: it keeps its owner and rights.
int WriteWhole(int fd, const UInt8* bytes, std::size_t length);

} // namespace CF::ResourceFile
