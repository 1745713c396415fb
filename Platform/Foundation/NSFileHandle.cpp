/*
 * Reads and writes a file descriptor, collecting what is read in an autoreleased NSMutableData.
 * The reading methods share readOnce and differ in when they stop: at end of file, after one read,
 * or at a given length. closeFile sets fFd to -1, and the reads and writes test for that before
 * they touch the descriptor.
 */
#include "Foundation/NSFileHandle.h"

#include "Foundation/NSData.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {

// Reads once, retrying after a signal; -1 on an error.
ssize_t readOnce(int fd, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        // errno means something only after a failed read, so n is tested first.
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

} // namespace

// Without the flag the descriptor stays open for whoever else uses it.
NSFileHandle::~NSFileHandle() {
    if (fCloseOnDealloc) {
        closeFile();
    }
}

Retained<NSFileHandle> NSFileHandle::initWithFileDescriptor_closeOnDealloc(int fd,
                                                                           BOOL closeOnDealloc) {
    return Retained<NSFileHandle>::adopt(new NSFileHandle(fd, closeOnDealloc));
}

NSFileHandle* NSFileHandle::fileHandleWithStandardInput() {
    // The new object's first reference goes to the pool; the cast is needed because autorelease
    // returns an NSObject*.
    return static_cast<NSFileHandle*>((new NSFileHandle(STDIN_FILENO, false))->autorelease());
}

NSFileHandle* NSFileHandle::fileHandleWithStandardOutput() {
    return static_cast<NSFileHandle*>((new NSFileHandle(STDOUT_FILENO, false))->autorelease());
}

NSFileHandle* NSFileHandle::fileHandleWithStandardError() {
    return static_cast<NSFileHandle*>((new NSFileHandle(STDERR_FILENO, false))->autorelease());
}

int NSFileHandle::fileDescriptor() const {
    return fFd;
}

NSData* NSFileHandle::readDataToEndOfFile() {
    NSMutableData* data = NSMutableData::data();
    if (fFd < 0) {
        return data;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = readOnce(fFd, buffer, sizeof buffer);
        // 0 is end of file and -1 an error; both end the loop, and the caller cannot tell them
        // apart.
        if (n <= 0) {
            return data;
        }
        data->appendBytes_length(buffer, static_cast<NSUInteger>(n));
    }
}

NSData* NSFileHandle::availableData() {
    NSMutableData* data = NSMutableData::data();
    if (fFd < 0) {
        return data;
    }
    char buffer[65536];
    ssize_t n = readOnce(fFd, buffer, sizeof buffer);
    if (n > 0) {
        data->appendBytes_length(buffer, static_cast<NSUInteger>(n));
    }
    return data;
}

NSData* NSFileHandle::readDataOfLength(NSUInteger length) {
    NSMutableData* data = NSMutableData::data();
    char buffer[65536];
    while (fFd >= 0 && data->length() < length) {
        // Never asks for more than is missing: for 100000 bytes the first read asks for 65536 and,
        // if that is filled, the second for 34464.
        std::size_t want = std::min<std::size_t>(sizeof buffer, length - data->length());
        ssize_t n = readOnce(fFd, buffer, want);
        if (n <= 0) {
            break;
        }
        data->appendBytes_length(buffer, static_cast<NSUInteger>(n));
    }
    return data;
}

BOOL NSFileHandle::writeData(NSData* data) {
    if (fFd < 0) {
        return NO;
    }
    const char* bytes = data == nullptr ? nullptr : static_cast<const char*>(data->bytes());
    // Nil data leaves nothing to write, so an open handle answers YES.
    std::size_t left = data == nullptr ? 0 : data->length();
    while (left > 0) {
        ssize_t n = ::write(fFd, bytes, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return NO;
        }
        // write may take only part of the bytes, as on a pipe; the loop goes on from the first one
        // not taken.
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    return YES;
}

void NSFileHandle::closeFile() {
    if (fFd >= 0) {
        ::close(fFd);
        // Forgetting the number keeps a later call, or the destructor, from closing a descriptor
        // that has since been given the same number.
        fFd = -1;
    }
}
