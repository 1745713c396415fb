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
int readLocked(const std::string& path, std::vector<UInt8>* bytes, struct stat* status) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK;
    CF::ResourceFile::OpenedFile file;
    FileLock lock;
    int failed = CF::ResourceFile::Open(path, kFlags, false, &file);
    if (failed == 0) {
        failed = CF::ResourceFile::Lock(path, kFlags, FileLock::Kind::Shared, &file, &lock);
    }
    if (failed == 0) {
        failed = CF::ResourceFile::CheckReadable(file.fd.get());
    }
    if (failed == 0 && ::fstat(file.fd.get(), status) != 0) {
        failed = errno;
    }
    return failed != 0 ? failed : CF::ResourceFile::ReadWhole(file.fd.get(), bytes);
}

int readKeepingACopy(const std::string& path, std::vector<UInt8>* bytes) {
    CF::KeptFileReads& kept = CF::KeptFileReads::shared();
    if (kept.copy(path, bytes)) {
        return 0;
    }
    timespec began{};
    ::clock_gettime(CLOCK_REALTIME, &began);
    struct stat status {};
    int failed = readLocked(path, bytes, &status);
    if (failed != 0) {
        kept.forget(path);
        return failed;
    }
    kept.keep(path, status, began, *bytes);
    return 0;
}

// In place, so the file keeps its owner and rights; never through a symbolic link, never
// blocking on a FIFO, and truncated only once it is known to be a regular file with no
// other name. The exclusive lock keeps readers from meeting it half-written.
int writeLocked(const std::string& path, const __CFData* data) {
    constexpr int kFlags = O_WRONLY | O_NONBLOCK;
    CF::ResourceFile::OpenedFile file;
    FileLock lock;
    int failed = CF::ResourceFile::Open(path, kFlags, true, &file);
    if (failed == 0) {
        failed = CF::ResourceFile::Lock(path, kFlags, FileLock::Kind::Exclusive, &file, &lock);
    }
    if (failed == 0) {
        failed = CF::ResourceFile::CheckWritable(file.fd.get());
    }
    if (failed == 0) {
        failed = CF::ResourceFile::WriteWhole(file.fd.get(), data->bytes(),
                                              static_cast<std::size_t>(data->length()));
    }
    lock.reset();
    if (failed == 0 && ::close(file.fd.release()) != 0) {
        failed = errno;
    }
    return failed;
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
    std::vector<UInt8> bytes;
    if (int failed = readKeepingACopy(path, &bytes); failed != 0) {
        return fail(errorCode, URLErrorFor(failed));
    }
    *resourceData = new __CFData(bytes.data(), static_cast<CFIndex>(bytes.size()), false);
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
    if (int failed = writeLocked(u->absolutePath(), data); failed != 0) {
        return fail(errorCode, URLErrorFor(failed));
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
        return fail(errorCode, URLErrorFor(errno));
    }
    return succeed(errorCode);
}
