#pragma once

// Byte buffers. As on the platform, an NSData is the Core Foundation data object itself:
// an NSData* and a CFDataRef pass for each other with a cast. Like NSString, the class is
// never constructed; its member functions work on the CFData at `this`, and retain and
// release are CFRetain and CFRelease. data… functions return autoreleased objects,
// init… ones the caller owns.

#include "Foundation/NSObjCRuntime.h"
#include "Foundation/NSRange.h"
#include "Foundation/Retained.h"

#include <CoreFoundation/CFData.h>

class NSString;

class NSData {
public:
    NSData() = delete;
    ~NSData() = delete;
    NSData(const NSData&) = delete;
    NSData& operator=(const NSData&) = delete;

    // Autoreleased.
    static NSData* data();
    static NSData* dataWithBytes_length(const void* bytes, NSUInteger length);
    static NSData* dataWithData(NSData* data);
    // The whole of a regular file (links followed); nil when there is none or it cannot
    // be read.
    static NSData* dataWithContentsOfFile(NSString* path);

    // The caller owns these.
    static Retained<NSData> initWithBytes_length(const void* bytes, NSUInteger length);
    static Retained<NSData> initWithContentsOfFile(NSString* path);

    NSUInteger length() const;
    // NULL for empty data.
    const void* bytes() const;
    void getBytes_length(void* buffer, NSUInteger length) const;
    void getBytes_range(void* buffer, NSRange range) const;
    BOOL isEqualToData(NSData* other) const;
    NSData* subdataWithRange(NSRange range) const;
    // Atomically: into a new file beside it, renamed into place.
    BOOL writeToFile_atomically(NSString* path, BOOL atomically) const;

    NSData* retain();
    void release();
    NSData* autorelease();
    NSUInteger retainCount() const;

protected:
    CFDataRef cfData() const { return reinterpret_cast<CFDataRef>(this); }
};

// Data whose bytes can change: a CFMutableDataRef under another name.
class NSMutableData : public NSData {
public:
    NSMutableData() = delete;
    ~NSMutableData() = delete;

    // Autoreleased.
    static NSMutableData* data();
    static NSMutableData* dataWithCapacity(NSUInteger capacity);
    static NSMutableData* dataWithLength(NSUInteger length);
    // The caller owns it.
    static Retained<NSMutableData> initWithCapacity(NSUInteger capacity);

    void* mutableBytes();
    void setLength(NSUInteger length);
    void increaseLengthBy(NSUInteger extraLength);
    void appendBytes_length(const void* bytes, NSUInteger length);
    void appendData(NSData* other);

    NSMutableData* retain();
    NSMutableData* autorelease();

private:
    CFMutableDataRef cfMutableData() { return reinterpret_cast<CFMutableDataRef>(this); }
};
