#pragma once

// Strings. As on the platform, an NSString is the Core Foundation string itself: an
// NSString* and a CFStringRef name the same object and pass for each other with a cast,
// `(CFStringRef)text` and `(NSString*)CFSTR("…")`, so a string made by
// CFStringCreateWithFormat can be shown in a text field and a CFSTR constant stands where
// the platform writes @"…". The class has no data of its own and is never constructed;
// its member functions work on the Core Foundation string at `this`, and its counted
// references are that string's (retain and release are CFRetain and CFRelease).
//
// Functions named string… return an autoreleased string (handed to the innermost
// NSAutoreleasePool of the thread), or nil; init… return one the caller owns, as
// [[NSString alloc] init…] does, or an empty Retained. Calls that build a string from
// bytes give nil for bytes that are not valid in the encoding.

#include "Foundation/NSObjCRuntime.h"
#include "Foundation/NSRange.h"
#include "Foundation/Retained.h"

#include <CoreFoundation/CFString.h>

#include <cstdarg>

class NSData;

using NSStringEncoding = NSUInteger;
enum : NSStringEncoding {
    NSASCIIStringEncoding = 1,
    NSUTF8StringEncoding = 4,
    NSISOLatin1StringEncoding = 5,
    NSMacOSRomanStringEncoding = 30,
};

class NSString {
public:
    NSString() = delete;
    ~NSString() = delete;
    NSString(const NSString&) = delete;
    NSString& operator=(const NSString&) = delete;

    // Autoreleased strings.
    static NSString* string();
    static NSString* stringWithString(NSString* string);
    // nil for NULL and for bytes that are not UTF-8.
    static NSString* stringWithUTF8String(const char* bytes);
    static NSString* stringWithCString_encoding(const char* bytes, NSStringEncoding encoding);
    static NSString* stringWithCharacters_length(const unichar* characters, NSUInteger length);
    // printf-style conversions plus %@ for any Core Foundation object (a string is
    // inserted as it is, other objects as their description), as CFStringCreateWithFormat.
    static NSString* stringWithFormat(NSString* format, ...);
    // The whole file in the encoding; nil when it cannot be read or decoded.
    static NSString* stringWithContentsOfFile_encoding(NSString* path, NSStringEncoding encoding);

    // Strings the caller owns.
    static Retained<NSString> initWithString(NSString* string);
    static Retained<NSString> initWithUTF8String(const char* bytes);
    static Retained<NSString> initWithBytes_length_encoding(const void* bytes, NSUInteger length,
                                                            NSStringEncoding encoding);
    static Retained<NSString> initWithData_encoding(NSData* data, NSStringEncoding encoding);
    static Retained<NSString> initWithFormat(NSString* format, ...);
    static Retained<NSString> initWithFormat_arguments(NSString* format, va_list arguments);

    // Length and characters, in UTF-16 code units.
    NSUInteger length() const;
    unichar characterAtIndex(NSUInteger index) const;
    void getCharacters_range(unichar* buffer, NSRange range) const;

    // The text as NUL-terminated UTF-8 (an unpaired surrogate becomes U+FFFD). The bytes
    // last as long as the innermost autorelease pool; for a CFSTR constant, for ever.
    const char* UTF8String() const;
    // The same bytes, as a path for the system's file calls.
    const char* fileSystemRepresentation() const;
    // Autoreleased; nil when a character has no form in the encoding.
    NSData* dataUsingEncoding(NSStringEncoding encoding) const;
    NSUInteger lengthOfBytesUsingEncoding(NSStringEncoding encoding) const;

    BOOL isEqualToString(NSString* other) const;
    // By UTF-16 code units, as CFStringCompare without options.
    NSComparisonResult compare(NSString* other) const;
    BOOL hasPrefix(NSString* prefix) const;
    BOOL hasSuffix(NSString* suffix) const;
    // {NSNotFound, 0} when absent.
    NSRange rangeOfString(NSString* other) const;
    int intValue() const;
    NSInteger integerValue() const;
    double doubleValue() const;

    // Autoreleased results.
    NSString* stringByAppendingString(NSString* other) const;
    NSString* stringByAppendingFormat(NSString* format, ...) const;
    NSString* substringFromIndex(NSUInteger from) const;
    NSString* substringToIndex(NSUInteger to) const;
    NSString* substringWithRange(NSRange range) const;

    // Paths, with '/' as the separator.
    BOOL isAbsolutePath() const;
    NSString* lastPathComponent() const;
    NSString* pathExtension() const;
    NSString* stringByAppendingPathComponent(NSString* component) const;
    NSString* stringByAppendingPathExtension(NSString* extension) const;
    NSString* stringByDeletingLastPathComponent() const;
    NSString* stringByDeletingPathExtension() const;

    // Counted references, shared with Core Foundation.
    NSString* retain();
    void release();
    NSString* autorelease();
    NSUInteger retainCount() const;
    // An immutable copy the caller owns (the same object when this one is immutable).
    Retained<NSString> copy() const;
    NSString* description() const;

protected:
    CFStringRef cfString() const { return reinterpret_cast<CFStringRef>(this); }
};

// A string whose text can change: a CFMutableStringRef under another name.
class NSMutableString : public NSString {
public:
    NSMutableString() = delete;
    ~NSMutableString() = delete;

    // Autoreleased.
    static NSMutableString* string();
    static NSMutableString* stringWithCapacity(NSUInteger capacity);
    static NSMutableString* stringWithString(NSString* string);
    // The caller owns it.
    static Retained<NSMutableString> initWithString(NSString* string);

    void appendString(NSString* other);
    void appendFormat(NSString* format, ...);
    void setString(NSString* other);
    void deleteCharactersInRange(NSRange range);

    NSMutableString* retain();
    NSMutableString* autorelease();

private:
    CFMutableStringRef cfMutableString() { return reinterpret_cast<CFMutableStringRef>(this); }
};
