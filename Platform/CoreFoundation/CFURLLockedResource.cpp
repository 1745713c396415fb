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

using Platform::FileLock;

constexpr int kFlags = O_RDWR | O_NONBLOCK;

Boolean report(SInt32* errorCode, int failed) {
    if (errorCode != nullptr) {
        *errorCode = CF::ResourceFile::URLErrorFor(failed);
    }
    return failed == 0;
}

} // namespace

CFURLLockedResource::CFURLLockedResource(CFURLRef url, bool create,
                                         std::optional<mode_t> madeMode) {
    if (url == nullptr) {
        fStatus = kCFURLImproperArgumentsError;
        return;
    }
    const std::string path = CF::cast<__CFURL>(url, "CFURLLockedResource")->absolutePath();
    CF::ResourceFile::OpenedFile file;
    file.madeMode = madeMode;
    int failed = CF::ResourceFile::Open(path, kFlags, create, &file);
    if (failed == 0) {
        failed = CF::ResourceFile::Lock(path, kFlags, FileLock::Kind::Exclusive, &file, &fLock);
    }
    if (failed == 0) {
        failed = CF::ResourceFile::CheckWritable(file.fd.get());
    }
    fPath = path;
    fFolder = std::move(file.folder);
    fName = std::move(file.name);
    fFd = std::move(file.fd);
    fCreated = file.created;
    fStatus = CF::ResourceFile::URLErrorFor(failed);
    if (failed != 0) {
        fLock.reset();
    }
}

CFURLLockedResource::~CFURLLockedResource() {
    // A file made only to be locked holds nothing anybody stored: leave no empty file
    // (unless another writer got to it first and filled it).
    struct stat info {};
    if (fCreated && !fWritten && fLock.isHeld() && ::fstat(fFd.get(), &info) == 0 &&
        info.st_size == 0) {
        CF::ResourceFile::OpenedFile file{std::move(fFolder), fName, std::move(fFd)};
        if (CF::ResourceFile::HasItsName(file)) {
            CF::KeptFileReads::shared().forget(fPath);
            ::unlinkat(file.folder.get(), fName.c_str(), 0);
        }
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
    std::vector<UInt8> bytes;
    int failed = CF::ResourceFile::CheckReadable(fFd.get());
    if (failed == 0) {
        failed = CF::ResourceFile::ReadWhole(fFd.get(), &bytes);
    }
    if (failed == 0) {
        *data = new __CFData(bytes.data(), static_cast<CFIndex>(bytes.size()), false);
    }
    return report(errorCode, failed);
}

Boolean CFURLLockedResource::writeData(CFDataRef data, SInt32* errorCode) {
    if (fStatus != 0 || data == nullptr) {
        if (errorCode != nullptr) {
            *errorCode = fStatus != 0 ? fStatus : kCFURLImproperArgumentsError;
        }
        return false;
    }
    const __CFData* bytes = CF::cast<__CFData>(data, "CFURLLockedResource::writeData");
    fWritten = true; // whatever happens now, the file is no longer the empty one we made
    CF::KeptFileReads::shared().forget(fPath);
    return report(errorCode,
                  CF::ResourceFile::WriteWhole(fFd.get(), bytes->bytes(),
                                               static_cast<std::size_t>(bytes->length())));
}
