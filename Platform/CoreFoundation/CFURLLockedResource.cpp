/*
 * Holds one file open under an exclusive lock so that a read and a following write act on the same
 * version. The constructor opens, locks and checks the file, and leaves either a held lock or an
 * error code in fStatus. Reads and writes test that code first, then work on the one open
 * descriptor. The destructor removes a file that was created here but never written.
 */
#include <CoreFoundation/CFURLLockedResource.h>

#include <CoreFoundation/CFURLAccess.h>

#include "Internal/CFDataImpl.h"
#include "Internal/CFURLImpl.h"
#include "Internal/KeptFileReads.h"
#include "Internal/ResourceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

using Platform::ErrorOr;
using Platform::FileLock;

// Read and write access together, because the same descriptor serves copyData and writeData.
constexpr int kFlags = O_RDWR | O_NONBLOCK;

template <typename T> SInt32 urlCodeOf(const ErrorOr<T>& result) {
    return result.isError() ? CF::ResourceFile::URLErrorFor(result.error()) : 0;
}

template <typename T> Boolean report(SInt32* errorCode, const ErrorOr<T>& result) {
    if (errorCode != nullptr) {
        *errorCode = urlCodeOf(result);
    }
    return !result.isError();
}

ErrorOr<std::vector<UInt8>> readWhole(int fd) {
    TRY(CF::ResourceFile::CheckReadable(fd));
    return CF::ResourceFile::ReadWhole(fd);
}

// The opened file held under its exclusive lock, as a writer needs it.
ErrorOr<FileLock> lockForWriting(const std::string& path, CF::ResourceFile::OpenedFile* file) {
    FileLock lock = TRY(CF::ResourceFile::Lock(path, kFlags, FileLock::Kind::Exclusive, file));
    // When this check fails, TRY returns early and the local lock ends with the function, so the
    // caller gets an error and no lock.
    TRY(CF::ResourceFile::CheckWritable(file->fd.get()));
    return lock;
}

} // namespace

CFURLLockedResource::CFURLLockedResource(CFURLRef url, bool create,
                                         std::optional<mode_t> madeMode) {
    if (url == nullptr) {
        fStatus = kCFURLImproperArgumentsError;
        return;
    }
    const std::string path = CF::cast<__CFURL>(url, "CFURLLockedResource")->absolutePath();
    fPath = path;
    auto opened = CF::ResourceFile::Open(path, kFlags, create, madeMode);
    if (opened.isError()) {
        fStatus = urlCodeOf(opened);
        return;
    }
    CF::ResourceFile::OpenedFile& file = *opened;
    auto locked = lockForWriting(path, &file);
    // Moved only after lockForWriting, which works on file through a pointer. This happens on
    // failure too, but fLock then stays unheld, so the destructor leaves the file in place.
    fFolder = std::move(file.folder);
    fName = std::move(file.name);
    fFd = std::move(file.fd);
    fCreated = file.created;
    fStatus = urlCodeOf(locked);
    if (!locked.isError()) {
        fLock = locked.releaseValue();
    }
}

CFURLLockedResource::~CFURLLockedResource() {
    // A file made only to be locked holds nothing anybody stored: leave no empty file
    // (unless another writer got to it first and filled it).
    struct stat info {};
    if (fCreated && !fWritten && fLock.isHeld() && ::fstat(fFd.get(), &info) == 0 &&
        info.st_size == 0) {
        // fName is copied, not moved, because unlinkat below still needs it.
        CF::ResourceFile::OpenedFile file{std::move(fFolder), fName, std::move(fFd)};
        if (CF::ResourceFile::HasItsName(file)) {
            CF::KeptFileReads::shared().forget(fPath);
            ::unlinkat(file.folder.get(), fName.c_str(), 0);
        }
        // Released only after the unlink, so the name is gone before another waiter can get the
        // lock.
        fLock.reset();
    }
}

Boolean CFURLLockedResource::copyData(CFDataRef* data, SInt32* errorCode) const {
    if (fStatus != 0 || data == nullptr) {
        if (errorCode != nullptr) {
            *errorCode = fStatus != 0 ? fStatus : kCFURLImproperArgumentsError;
        }
        return false;
    }
    auto bytes = readWhole(fFd.get());
    if (!bytes.isError()) {
        *data = new __CFData(bytes->data(), static_cast<CFIndex>(bytes->size()), false);
    }
    return report(errorCode, bytes);
}

Boolean CFURLLockedResource::writeData(CFDataRef data, SInt32* errorCode) {
    // A null data returns before fWritten is set, so a newly made file is still removed at the
    // end.
    if (fStatus != 0 || data == nullptr) {
        if (errorCode != nullptr) {
            *errorCode = fStatus != 0 ? fStatus : kCFURLImproperArgumentsError;
        }
        return false;
    }
    const __CFData* bytes = CF::cast<__CFData>(data, "CFURLLockedResource::writeData");
    fWritten = true; // whatever happens now, the file is no longer the empty one we made
    // Dropped before the write, so even a write that fails partway leaves no old copy to be
    // served.
    CF::KeptFileReads::shared().forget(fPath);
    return report(errorCode,
                  CF::ResourceFile::WriteWhole(fFd.get(), bytes->bytes(),
                                               static_cast<std::size_t>(bytes->length())));
}
