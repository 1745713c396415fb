#pragma once

// A new version of a file, written beside it and put in its place in one rename: the old
// file stays whole until the new one is complete. Removed unless committed. The folder is
// reached once, under the link rule of the folder lookups, and everything after goes
// relative to it, so a link planted on the way cannot send the new file elsewhere.

#include <System/FileDescriptor.h>

#include <string>
#include <sys/types.h>

class ReplacementFile {
public:
    // mode: the rights of the file that is replaced, or of a new one.
    ReplacementFile(std::string target, mode_t mode);
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    // On failure, error() tells why.
    bool write(const void* bytes, std::size_t length);
    bool commit();
    const std::string& error() const { return fError; }
    // The new file was complete but the folder refused the rename (a sticky folder and
    // another user's file); the old file is untouched.
    bool renameRefused() const { return fRenameRefused; }

private:
    bool fail(const std::string& what);
    bool createTemporary();

    std::string fTarget;
    Platform::FileDescriptor fFolder;
    std::string fName;      // the target's name in fFolder
    std::string fTemporary; // the new file's name in fFolder, while it exists
    Platform::FileDescriptor fFd;
    bool fCommitted = false;
    bool fRenameRefused = false;
    std::string fError;
};
