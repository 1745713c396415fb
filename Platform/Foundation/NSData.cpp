/*
 * Implements NSData on top of CFData: the object is the Core Foundation object under another type,
 * so the methods cast and call the CFData functions. The creators build a CFData through two
 * shared helpers and differ only in whether the result goes to the autorelease pool or to a
 * Retained. Writing to a file goes either straight to the path or through a temporary file that is
 * renamed over it.
 */
#include "Foundation/NSData.h"

#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/NSString.h"
#include "Internal/Bridging.h"
#include "Internal/FileContents.h"

#include <System/FileDescriptor.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Platform::FileDescriptor;
using Platform::Foundation::adopted;
using Platform::Foundation::autoreleased;
using Platform::Foundation::cf;

namespace {

// A new file beside name, made with 0666 under the mask as a plain creation makes it
// (mkstemp would make it 0600, and reading the mask means setting it, which every other
// thread would feel). -1 with errno when none could be made.
int CreateTemporaryBeside(const std::string& name, std::string* temporary) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // sizeof counts the closing NUL, and the range includes both ends: 37 - 2 = 35 is the index of
    // the last of the 36 letters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = name + ".";
        for (int i = 0; i < 6; ++i) {
            candidate += kLetters[pick(random)];
        }
        // O_EXCL makes open fail when the name is taken, so an existing file is never reused or
        // overwritten.
        int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a taken name is worth another try. Any other error, such as a missing folder, would
        // repeat for each candidate, so it is returned at once with errno as open left it.
        if (fd >= 0 || errno != EEXIST) {
            *temporary = std::move(candidate);
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

CFDataRef createWithBytes(const void* bytes, NSUInteger length) {
    // A null pointer is accepted only with length 0, which gives an empty object; with any other
    // length the result is null.
    if (bytes == nullptr && length != 0) {
        return nullptr;
    }
    return CFDataCreate(nullptr, static_cast<const UInt8*>(bytes), static_cast<CFIndex>(length));
}

CFDataRef createWithContentsOfFile(NSString* path) {
    if (path == nullptr) {
        return nullptr;
    }
    const auto bytes = Platform::Foundation::ReadRegularFile(Platform::Foundation::utf8(path));
    // Every reason for failure, be it a missing file, a folder or a read error, becomes null here,
    // and the error's text is dropped.
    if (bytes.isError()) {
        return nullptr;
    }
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes->data()),
                        static_cast<CFIndex>(bytes->size()));
}

} // namespace

NSData* NSData::data() {
    return autoreleased<NSData>(createWithBytes(nullptr, 0));
}

NSData* NSData::dataWithBytes_length(const void* bytes, NSUInteger length) {
    return autoreleased<NSData>(createWithBytes(bytes, length));
}

NSData* NSData::dataWithData(NSData* data) {
    // A nil argument gives an empty object, not nil.
    return data == nullptr ? NSData::data()
                           : autoreleased<NSData>(CFDataCreateCopy(nullptr, cf(data)));
}

NSData* NSData::dataWithContentsOfFile(NSString* path) {
    return autoreleased<NSData>(createWithContentsOfFile(path));
}

Retained<NSData> NSData::initWithBytes_length(const void* bytes, NSUInteger length) {
    return adopted<NSData>(createWithBytes(bytes, length));
}

Retained<NSData> NSData::initWithContentsOfFile(NSString* path) {
    return adopted<NSData>(createWithContentsOfFile(path));
}

NSUInteger NSData::length() const {
    return static_cast<NSUInteger>(CFDataGetLength(cfData()));
}

const void* NSData::bytes() const {
    // Empty data gives null, so callers must go by length and not take null for a failure.
    return length() == 0 ? nullptr : CFDataGetBytePtr(cfData());
}

void NSData::getBytes_length(void* buffer, NSUInteger length) const {
    // The length is cut to what there is: asking for 10 of 4 bytes copies 4 and leaves the rest of
    // the buffer as it was.
    getBytes_range(buffer, NSMakeRange(0, std::min(length, this->length())));
}

// The range is passed on as it is; it must lie inside the data, and the buffer must have room for
// range.length bytes.
void NSData::getBytes_range(void* buffer, NSRange range) const {
    CFDataGetBytes(
        cfData(),
        CFRangeMake(static_cast<CFIndex>(range.location), static_cast<CFIndex>(range.length)),
        static_cast<UInt8*>(buffer));
}

BOOL NSData::isEqualToData(NSData* other) const {
    // Compares the contents, not the pointers. The null test must come first, as CFEqual does not
    // accept null.
    return other != nullptr && CFEqual(cfData(), cf(other));
}

NSData* NSData::subdataWithRange(NSRange range) const {
    // The bytes are copied, so the result does not depend on this object. An empty range works
    // even if the vector's pointer is null, because the length is then 0.
    std::vector<UInt8> bytes(range.length);
    getBytes_range(bytes.data(), range);
    return dataWithBytes_length(bytes.data(), bytes.size());
}

BOOL NSData::writeToFile_atomically(NSString* path, BOOL atomically) const {
    if (path == nullptr) {
        return NO;
    }
    std::string name = Platform::Foundation::utf8(path);
    std::string target = name;
    // The temporary file lies in the same folder as the target, since rename works only within one
    // file system. Written directly, an existing file is emptied on opening, so a failure later
    // can leave it incomplete.
    FileDescriptor fd(atomically
                          ? CreateTemporaryBeside(name, &target)
                          : ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) {
        return NO;
    }
    bool written = !Platform::WriteAll(fd.get(), CFDataGetBytePtr(cfData()), length()).isError();
    // Some file systems report a failed write only on close, so its result counts too. release
    // gives up the descriptor first, which keeps the FileDescriptor from closing it a second time.
    if (::close(fd.release()) != 0) {
        written = false;
    }
    if (atomically) {
        // The rename is tried only after a complete write, so a failure leaves the old file at the
        // path untouched, and the temporary one is removed. Readers of the path see the old
        // contents or the new, not a mixture.
        if (!written || ::rename(target.c_str(), name.c_str()) != 0) {
            ::unlink(target.c_str());
            return NO;
        }
    }
    return written;
}

NSData* NSData::retain() {
    CFRetain(cfData());
    return this;
}

void NSData::release() {
    CFRelease(cfData());
}

NSData* NSData::autorelease() {
    // The pool takes over a reference the caller already holds; nothing is retained here, so the
    // caller must not release that reference as well.
    NSAutoreleasePool::addCFObject(cfData());
    return this;
}

NSUInteger NSData::retainCount() const {
    // References waiting in a pool are still counted, since the pool gives them back only when it
    // drains or ends.
    return static_cast<NSUInteger>(CFGetRetainCount(cfData()));
}
