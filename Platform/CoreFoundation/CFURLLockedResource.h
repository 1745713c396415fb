#pragma once

// Not a Core Foundation call: one read-modify-write of the file a URL names that no other
// reader or writer going through the URL-access calls (CFURLAccess.h) can interleave with.
// The file is opened as CFURLWriteDataAndPropertiesToResource opens it (in place, no
// symbolic links, the folders walked under the link rule, only a regular file with one
// name) and held under an exclusive lock (System/FileLock.h) for the object's life, so
// what copyData reads is one whole version and what writeData writes replaces exactly it.
// The wait for the lock is bounded: another holder that keeps it longer makes status()
// kCFURLTimeoutError.
//
// Read and write through this object only: a URL-access call on the same file while it is
// held waits for it like any other process would, and times out.

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFURL.h>
#include <System/FileDescriptor.h>
#include <System/FileLock.h>

#include <optional>
#include <string>
#include <sys/types.h>

class CFURLLockedResource {
public:
    // With create, a missing file is made with 0666 under the process's file-creation
    // mask, or with exactly madeMode whatever the mask; it goes again when the object ends
    // without having written it. An existing file keeps its rights.
    CFURLLockedResource(CFURLRef url, bool create, std::optional<mode_t> madeMode = std::nullopt);
    ~CFURLLockedResource();
    CFURLLockedResource(const CFURLLockedResource&) = delete;
    CFURLLockedResource& operator=(const CFURLLockedResource&) = delete;

    // 0 while the file is held, else the URL-access error code that prevented it.
    SInt32 status() const { return fStatus; }

    // The whole file, owned by the caller (empty for a file just made).
    Boolean copyData(CFDataRef* data, SInt32* errorCode) const;
    // Replaces the file's bytes in place; it keeps its owner and rights.
    Boolean writeData(CFDataRef data, SInt32* errorCode);

private:
    std::string fPath;
    Platform::FileDescriptor fFolder;
    std::string fName;
    Platform::FileDescriptor fFd;
    Platform::FileLock fLock;
    bool fCreated = false;
    bool fWritten = false;
    SInt32 fStatus = 0;
};
