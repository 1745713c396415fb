#pragma once

// A new version of a file, written beside it and put in its place in one rename: the old
// file stays whole until the new one is complete. Removed unless committed.

#include <System/FileDescriptor.h>

#include <string>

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

private:
    bool fail(const std::string& what);

    std::string fTarget;
    std::string fTemporary;
    Platform::FileDescriptor fFd;
    bool fCommitted = false;
    std::string fError;
};
