#include <CoreFoundation/CFURLAccess.h>

#include <System/FileLock.h>

#include "Internal/CFDataImpl.h"
#include "Internal/CFURLImpl.h"
#include "Internal/KeptFileReads.h"
#include "Internal/ResourceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

using CF::ResourceFile::URLErrorFor;
using Platform::Error;
using Platform::ErrorOr;
using Platform::FileLock;

Boolean fail(SInt32* errorCode, SInt32 code) {
    if (errorCode != nullptr) {
        *errorCode = code;
    }
    return false;
}

Boolean succeed(SInt32* errorCode) {
    if (errorCode != nullptr) {
        *errorCode = 0;
    }
    return true;
}

// Open first and look at what was opened: no window between a check and the open. The
// shared lock keeps out every writer of these calls, so the bytes are one whole version.
// *status is the file's before its bytes were read: a writer without the lock that
// changes it during the read leaves a later change time than this, and the kept copy is
// never taken for the file again.
ErrorOr<std::vector<UInt8>> readLocked(const std::string& path, struct stat* status) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK;
    CF::ResourceFile::OpenedFile file = TRY(CF::ResourceFile::Open(path, kFlags, false));
    const FileLock lock = TRY(CF::ResourceFile::Lock(path, kFlags, FileLock::Kind::Shared, &file));
    TRY(CF::ResourceFile::CheckReadable(file.fd.get()));
    if (::fstat(file.fd.get(), status) != 0) {
        return Error::fromErrno("fstat");
    }
    return CF::ResourceFile::ReadWhole(file.fd.get());
}

ErrorOr<std::vector<UInt8>> readKeepingACopy(const std::string& path) {
    CF::KeptFileReads& kept = CF::KeptFileReads::shared();
    std::vector<UInt8> bytes;
    if (kept.copy(path, &bytes)) {
        return bytes;
    }
    timespec began{};
    ::clock_gettime(CLOCK_REALTIME, &began);
    struct stat status {};
    auto read = readLocked(path, &status);
    if (read.isError()) {
        kept.forget(path);
        return read;
    }
    kept.keep(path, status, began, *read);
    return read;
}

// In place, so the file keeps its owner and rights; never through a symbolic link, never
// blocking on a FIFO, and truncated only once it is known to be a regular file with no
// other name. The exclusive lock keeps readers from meeting it half-written.
ErrorOr<void> writeLocked(const std::string& path, const __CFData* data) {
    constexpr int kFlags = O_WRONLY | O_NONBLOCK;
    CF::ResourceFile::OpenedFile file = TRY(CF::ResourceFile::Open(path, kFlags, true));
    {
        const FileLock lock =
            TRY(CF::ResourceFile::Lock(path, kFlags, FileLock::Kind::Exclusive, &file));
        TRY(CF::ResourceFile::CheckWritable(file.fd.get()));
        TRY(CF::ResourceFile::WriteWhole(file.fd.get(), data->bytes(),
                                         static_cast<std::size_t>(data->length())));
    }
    if (::close(file.fd.release()) != 0) {
        return Error::fromErrno("close");
    }
    return {};
}

} // namespace

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url,
                                                 CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef,
                                                 SInt32* errorCode) {
    if (properties != nullptr) {
        *properties = nullptr;
    }
    if (url == nullptr) {
        return fail(errorCode, kCFURLImproperArgumentsError);
    }
    if (resourceData == nullptr) {
        return true; // nothing asked for
    }
    std::string path =
        CF::cast<__CFURL>(url, "CFURLCreateDataAndPropertiesFromResource")->absolutePath();
    auto bytes = readKeepingACopy(path);
    if (bytes.isError()) {
        return fail(errorCode, URLErrorFor(bytes.error()));
    }
    *resourceData = new __CFData(bytes->data(), static_cast<CFIndex>(bytes->size()), false);
    return succeed(errorCode);
}

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite, CFDictionaryRef,
                                              SInt32* errorCode) {
    if (url == nullptr || dataToWrite == nullptr) {
        return fail(errorCode, kCFURLImproperArgumentsError);
    }
    const __CFURL* u = CF::cast<__CFURL>(url, "CFURLWriteDataAndPropertiesToResource");
    const __CFData* data = CF::cast<__CFData>(dataToWrite, "CFURLWriteDataAndPropertiesToResource");
    CF::KeptFileReads::shared().forget(u->absolutePath());
    if (auto written = writeLocked(u->absolutePath(), data); written.isError()) {
        return fail(errorCode, URLErrorFor(written.error()));
    }
    return succeed(errorCode);
}

Boolean CFURLDestroyResource(CFURLRef url, SInt32* errorCode) {
    if (url == nullptr) {
        return fail(errorCode, kCFURLImproperArgumentsError);
    }
    const __CFURL* u = CF::cast<__CFURL>(url, "CFURLDestroyResource");
    std::string path = u->absolutePath();
    CF::KeptFileReads::shared().forget(path);
    int result = u->fIsDirectory ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (result != 0) {
        return fail(errorCode, URLErrorFor(Error::fromErrno("remove " + path)));
    }
    return succeed(errorCode);
}
