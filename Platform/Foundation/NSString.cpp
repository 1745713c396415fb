/*
 * Implements strings as Core Foundation string objects, with conversions to and from bytes,
 * searching, number parsing and path handling. Local helpers create a CFString, which is then
 * handed to the autorelease pool or to a Retained that the caller owns. The path methods copy the
 * characters into a UTF-16 std::u16string, drop trailing slashes, cut or join there, and make a
 * new string from the result. Lengths, indexes and ranges count UTF-16 units, so a character
 * outside the basic plane counts as two.
 */
#include "Foundation/NSString.h"

#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/NSData.h"
#include "Internal/Bridging.h"

#include <CoreFoundation/Internal/CFStringImpl.h>

#include <CoreFoundation/CFData.h>

#include <cstdlib>
#include <string>
#include <vector>

using Platform::Foundation::adopted;
using Platform::Foundation::autoreleased;
using Platform::Foundation::cf;
using Platform::Foundation::ns;

namespace Platform::Foundation {

CFStringEncoding cfEncoding(NSStringEncoding encoding) {
    switch (encoding) {
    case NSASCIIStringEncoding:
        return kCFStringEncodingASCII;
    case NSUTF8StringEncoding:
        return kCFStringEncodingUTF8;
    case NSISOLatin1StringEncoding:
        return kCFStringEncodingISOLatin1;
    case NSMacOSRomanStringEncoding:
        return kCFStringEncodingMacRoman;
    // createWithBytes and dataUsingEncoding test for this value and answer null, so a new encoding
    // needs a case here before either can use it.
    default:
        return kCFStringEncodingInvalidId;
    }
}

// The caller owns the result, which is null when the bytes are not valid UTF-8.
CFStringRef makeString(std::string_view utf8) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                   static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
}

CFStringRef makeString(std::u16string_view chars) {
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(chars.data()),
                                        static_cast<CFIndex>(chars.size()));
}

std::string utf8(const NSString* string) {
    if (string == nullptr) {
        return {};
    }
    CFStringRef s = cf(string);
    // Core Foundation returns null here when it has no ready bytes in this encoding, so the
    // conversion below must stay as the other way.
    if (const char* literal = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) {
        return literal;
    }
    return CF::toUtf8(CF::chars(s, "UTF8String"));
}

} // namespace Platform::Foundation

namespace {

// Takes over the reference that a Create function returned; the caller must not release it
// afterwards.
NSString* autoreleasedString(CFStringRef string) {
    return autoreleased<NSString>(string);
}

CFStringRef createWithBytes(const void* bytes, NSUInteger length, NSStringEncoding encoding) {
    CFStringEncoding encodingCF = Platform::Foundation::cfEncoding(encoding);
    // Null with length 0 is let through because empty NSData gives null from bytes(); this way an
    // empty file becomes an empty string, not nil.
    if (encodingCF == kCFStringEncodingInvalidId || (bytes == nullptr && length != 0)) {
        return nullptr;
    }
    return CFStringCreateWithBytes(nullptr, static_cast<const UInt8*>(bytes),
                                   static_cast<CFIndex>(length), encodingCF, false);
}

// Uses up arguments but leaves va_end to the function that called va_start.
CFStringRef createWithFormat(NSString* format, va_list arguments) {
    if (format == nullptr) {
        return nullptr;
    }
    return CFStringCreateWithFormatAndArguments(nullptr, nullptr, cf(format), arguments);
}

// string must not be nil; the path methods pass this or test their argument first.
std::u16string chars(const NSString* string) {
    CFStringRef s = cf(string);
    std::u16string out(static_cast<std::size_t>(CFStringGetLength(s)), u'\0');
    CFStringGetCharacters(s, CFRangeMake(0, static_cast<CFIndex>(out.size())),
                          reinterpret_cast<UniChar*>(out.data()));
    return out;
}

// The characters are copied, so text may view a temporary.
NSString* autoreleasedChars(std::u16string_view text) {
    return autoreleasedString(Platform::Foundation::makeString(text));
}

// A path without its trailing slashes (but "/" stays "/").
std::u16string trimmedPath(std::u16string path) {
    // "/usr//" becomes "/usr" and "//" becomes "/"; an empty path stays empty.
    while (path.size() > 1 && path.back() == u'/') {
        path.pop_back();
    }
    return path;
}

// The index of the extension's dot in the last component, or npos.
std::size_t extensionDot(const std::u16string& path) {
    std::size_t slash = path.rfind(u'/');
    std::size_t start = slash == std::u16string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind(u'.');
    // In "a.d/file" the last component starts at 4 and the dot is at 1, so it belongs to a folder.
    // In ".profile" both are 0. "x.tar.gz" gives 5, the last dot.
    if (dot == std::u16string::npos || dot <= start) {
        return std::u16string::npos; // none, or a name such as ".profile"
    }
    return dot;
}

} // namespace

NSString* NSString::string() {
    return autoreleasedString(CFStringCreateWithCharacters(nullptr, nullptr, 0));
}

NSString* NSString::stringWithString(NSString* string) {
    // The copy keeps its text even if string is a mutable one that changes later.
    return string == nullptr ? nullptr
                             : autoreleasedString(CFStringCreateCopy(nullptr, cf(string)));
}

NSString* NSString::stringWithUTF8String(const char* bytes) {
    return bytes == nullptr
               ? nullptr
               : autoreleasedString(Platform::Foundation::makeString(std::string_view(bytes)));
}

NSString* NSString::stringWithCString_encoding(const char* bytes, NSStringEncoding encoding) {
    if (bytes == nullptr) {
        return nullptr;
    }
    return autoreleasedString(
        createWithBytes(bytes, std::char_traits<char>::length(bytes), encoding));
}

NSString* NSString::stringWithCharacters_length(const unichar* characters, NSUInteger length) {
    return autoreleasedString(
        CFStringCreateWithCharacters(nullptr, characters, static_cast<CFIndex>(length)));
}

NSString* NSString::stringWithFormat(NSString* format, ...) {
    va_list args;
    va_start(args, format);
    CFStringRef result = createWithFormat(format, args);
    // The list is ended as soon as the text is made; a nil format gives a null result.
    va_end(args);
    return autoreleasedString(result);
}

NSString* NSString::stringWithContentsOfFile_encoding(NSString* path, NSStringEncoding encoding) {
    // The Retained frees the file's bytes on return, which is fine because the string has its own
    // copy. Nil comes back both for an unreadable file and for bytes that do not fit the encoding.
    Retained<NSData> data = NSData::initWithContentsOfFile(path);
    if (!data) {
        return nullptr;
    }
    return autoreleasedString(createWithBytes(data->bytes(), data->length(), encoding));
}

Retained<NSString> NSString::initWithString(NSString* string) {
    return string == nullptr ? nullptr : adopted<NSString>(CFStringCreateCopy(nullptr, cf(string)));
}

Retained<NSString> NSString::initWithUTF8String(const char* bytes) {
    if (bytes == nullptr) {
        return nullptr;
    }
    return adopted<NSString>(Platform::Foundation::makeString(std::string_view(bytes)));
}

Retained<NSString> NSString::initWithBytes_length_encoding(const void* bytes, NSUInteger length,
                                                           NSStringEncoding encoding) {
    return adopted<NSString>(createWithBytes(bytes, length, encoding));
}

Retained<NSString> NSString::initWithData_encoding(NSData* data, NSStringEncoding encoding) {
    if (data == nullptr) {
        return nullptr;
    }
    return adopted<NSString>(createWithBytes(data->bytes(), data->length(), encoding));
}

Retained<NSString> NSString::initWithFormat(NSString* format, ...) {
    va_list args;
    va_start(args, format);
    CFStringRef result = createWithFormat(format, args);
    va_end(args);
    return adopted<NSString>(result);
}

Retained<NSString> NSString::initWithFormat_arguments(NSString* format, va_list arguments) {
    return adopted<NSString>(createWithFormat(format, arguments));
}

NSUInteger NSString::length() const {
    return static_cast<NSUInteger>(CFStringGetLength(cfString()));
}

unichar NSString::characterAtIndex(NSUInteger index) const {
    // Indexes run from 0 to length() - 1; nothing here checks them.
    return CFStringGetCharacterAtIndex(cfString(), static_cast<CFIndex>(index));
}

void NSString::getCharacters_range(unichar* buffer, NSRange range) const {
    // buffer needs room for range.length characters; no terminating zero is added.
    CFStringGetCharacters(
        cfString(),
        CFRangeMake(static_cast<CFIndex>(range.location), static_cast<CFIndex>(range.length)),
        buffer);
}

const char* NSString::UTF8String() const {
    // This pointer belongs to the string, while the one below belongs to the pool. A caller that
    // needs the text beyond either must copy it.
    if (const char* literal = CFStringGetCStringPtr(cfString(), kCFStringEncodingUTF8)) {
        return literal;
    }
    // The bytes live in a data object of the pool, as long as the platform's would.
    std::string text = Platform::Foundation::utf8(this);
    // The extra byte is the terminating zero: "é" takes two bytes in UTF-8, so three are stored.
    CFDataRef bytes = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.c_str()),
                                   static_cast<CFIndex>(text.size() + 1));
    NSAutoreleasePool::addCFObject(bytes);
    return reinterpret_cast<const char*>(CFDataGetBytePtr(bytes));
}

const char* NSString::fileSystemRepresentation() const {
    return UTF8String();
}

NSData* NSString::dataUsingEncoding(NSStringEncoding encoding) const {
    CFStringEncoding encodingCF = Platform::Foundation::cfEncoding(encoding);
    if (encodingCF == kCFStringEncodingInvalidId) {
        return nullptr;
    }
    CFRange all = CFRangeMake(0, CFStringGetLength(cfString()));
    CFIndex size = 0;
    // A first pass without a buffer only measures. The loss byte 0 makes it stop at a character
    // the encoding lacks, so "é" in ASCII converts 0 of 1 and the result is nil, not a damaged
    // text.
    CFIndex converted = CFStringGetBytes(cfString(), all, encodingCF, 0, false, nullptr, 0, &size);
    if (converted != all.length) {
        return nullptr;
    }
    std::vector<UInt8> bytes(static_cast<std::size_t>(size));
    CFStringGetBytes(cfString(), all, encodingCF, 0, false, bytes.data(), size, &size);
    return autoreleased<NSData>(CFDataCreate(nullptr, bytes.data(), size));
}

NSUInteger NSString::lengthOfBytesUsingEncoding(NSStringEncoding encoding) const {
    NSData* data = dataUsingEncoding(encoding);
    // 0 stands for an empty string as well as for one that cannot be converted.
    return data == nullptr ? 0 : data->length();
}

BOOL NSString::isEqualToString(NSString* other) const {
    return other != nullptr && CFEqual(cfString(), cf(other));
}

NSComparisonResult NSString::compare(NSString* other) const {
    // The cast works because both enumerations use -1, 0 and 1. With no options set, case matters.
    return static_cast<NSComparisonResult>(CFStringCompare(cfString(), cf(other), 0));
}

BOOL NSString::hasPrefix(NSString* prefix) const {
    return prefix != nullptr && CFStringHasPrefix(cfString(), cf(prefix));
}

BOOL NSString::hasSuffix(NSString* suffix) const {
    return suffix != nullptr && CFStringHasSuffix(cfString(), cf(suffix));
}

NSRange NSString::rangeOfString(NSString* other) const {
    // Empty text counts as not found, so callers need no special case for a match of length 0.
    if (other == nullptr || other->length() == 0) {
        return NSRange{static_cast<NSUInteger>(NSNotFound), 0};
    }
    CFRange found = CFStringFind(cfString(), cf(other), 0);
    // Core Foundation's kCFNotFound is -1 but callers compare with NSNotFound, the largest
    // NSInteger, so the value is translated.
    if (found.location == kCFNotFound) {
        return NSRange{static_cast<NSUInteger>(NSNotFound), 0};
    }
    return NSRange{static_cast<NSUInteger>(found.location), static_cast<NSUInteger>(found.length)};
}

int NSString::intValue() const {
    return static_cast<int>(CFStringGetIntValue(cfString()));
}

NSInteger NSString::integerValue() const {
    // Skips leading blanks and stops at the first character that is no digit: "42abc" gives 42 and
    // "abc" 0. Numbers out of range give the nearest limit.
    return std::strtol(Platform::Foundation::utf8(this).c_str(), nullptr, 10);
}

double NSString::doubleValue() const {
    // Also reads as far as the text makes a number, and gives 0 when it does not start with one.
    return std::strtod(Platform::Foundation::utf8(this).c_str(), nullptr);
}

NSString* NSString::stringByAppendingString(NSString* other) const {
    CFMutableStringRef result = CFStringCreateMutableCopy(nullptr, 0, cfString());
    if (other != nullptr) {
        CFStringAppend(result, cf(other));
    }
    // The immutable copy is what the caller gets, so the working string can be released here. Nil
    // for other gives a plain copy of this string.
    CFStringRef copy = CFStringCreateCopy(nullptr, result);
    CFRelease(result);
    return autoreleasedString(copy);
}

NSString* NSString::stringByAppendingFormat(NSString* format, ...) const {
    va_list args;
    va_start(args, format);
    CFStringRef tail = createWithFormat(format, args);
    va_end(args);
    NSString* result = stringByAppendingString(ns(tail));
    // A nil format leaves tail null, which CFRelease does not accept; the result is then a copy of
    // this string.
    if (tail != nullptr) {
        CFRelease(tail);
    }
    return result;
}

NSString* NSString::substringFromIndex(NSUInteger from) const {
    // from may equal length(), giving an empty string, but must not exceed it because the
    // subtraction is unsigned. With length 5, from 2 gives the range (2, 3).
    return substringWithRange(NSMakeRange(from, length() - from));
}

NSString* NSString::substringToIndex(NSUInteger to) const {
    return substringWithRange(NSMakeRange(0, to));
}

NSString* NSString::substringWithRange(NSRange range) const {
    return autoreleasedString(CFStringCreateWithSubstring(
        nullptr, cfString(),
        CFRangeMake(static_cast<CFIndex>(range.location), static_cast<CFIndex>(range.length))));
}

BOOL NSString::isAbsolutePath() const {
    // A path starting with "~" counts as absolute too, though nothing is expanded here.
    return length() > 0 && (characterAtIndex(0) == u'/' || characterAtIndex(0) == u'~');
}

NSString* NSString::lastPathComponent() const {
    std::u16string path = trimmedPath(chars(this));
    // The root has no name after its slash, so it is its own last component; "/usr/lib/" gives
    // "lib" below.
    if (path == u"/") {
        return autoreleasedChars(path);
    }
    std::size_t slash = path.rfind(u'/');
    return autoreleasedChars(slash == std::u16string::npos ? path : path.substr(slash + 1));
}

NSString* NSString::pathExtension() const {
    std::u16string path = trimmedPath(chars(this));
    std::size_t dot = extensionDot(path);
    // "/a/x.tar.gz" gives "gz", without the dot; no extension gives an empty string, not nil.
    return autoreleasedChars(dot == std::u16string::npos ? std::u16string() : path.substr(dot + 1));
}

NSString* NSString::stringByAppendingPathComponent(NSString* component) const {
    std::u16string path = trimmedPath(chars(this));
    std::u16string tail = component == nullptr ? std::u16string() : chars(component);
    // Slashes at the joint are reduced to one: "/usr/" and "/bin/" give "/usr/bin".
    while (!tail.empty() && tail.front() == u'/') {
        tail.erase(0, 1);
    }
    // No slash is added after "/" or an empty path, so "/" and "bin" give "/bin", and an empty
    // path with "bin" stays relative.
    if (!path.empty() && path.back() != u'/' && !tail.empty()) {
        path.push_back(u'/');
    }
    return autoreleasedChars(trimmedPath(path + tail));
}

NSString* NSString::stringByAppendingPathExtension(NSString* extension) const {
    std::u16string path = trimmedPath(chars(this));
    if (extension == nullptr) {
        return autoreleasedChars(path);
    }
    // Trailing slashes are already gone, so "notes/" and "txt" give "notes.txt".
    return autoreleasedChars(path + u"." + chars(extension));
}

NSString* NSString::stringByDeletingLastPathComponent() const {
    std::u16string path = trimmedPath(chars(this));
    std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) {
        return autoreleasedChars(u"");
    }
    // A slash at 0 is the root itself and must be kept: "/usr" gives "/", while "/usr/lib" gives
    // "/usr".
    return autoreleasedChars(slash == 0 ? u"/" : path.substr(0, slash));
}

NSString* NSString::stringByDeletingPathExtension() const {
    std::u16string path = trimmedPath(chars(this));
    std::size_t dot = extensionDot(path);
    // Only the last extension goes: "/a/x.tar.gz" gives "/a/x.tar".
    return autoreleasedChars(dot == std::u16string::npos ? path : path.substr(0, dot));
}

NSString* NSString::retain() {
    CFRetain(cfString());
    return this;
}

void NSString::release() {
    CFRelease(cfString());
}

NSString* NSString::autorelease() {
    // The pool gives back one reference later, so the caller must own the one it hands over.
    NSAutoreleasePool::addCFObject(cfString());
    return this;
}

NSUInteger NSString::retainCount() const {
    return static_cast<NSUInteger>(CFGetRetainCount(cfString()));
}

Retained<NSString> NSString::copy() const {
    // For a mutable string this is a fixed snapshot, owned by the caller.
    return adopted<NSString>(CFStringCreateCopy(nullptr, cfString()));
}

NSString* NSString::description() const {
    // This is the string itself, with no reference added.
    return const_cast<NSString*>(this);
}
