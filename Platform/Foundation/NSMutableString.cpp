/*
 * Creates and edits strings in place through Core Foundation's mutable string calls. Nil arguments
 * count as empty text: creating from nil gives an empty string, appending nil changes nothing, and
 * setting nil clears the string.
 */
#include "Foundation/NSString.h"

#include "Foundation/NSAutoreleasePool.h"
#include "Internal/Bridging.h"

using Platform::Foundation::adopted;
using Platform::Foundation::autoreleased;
using Platform::Foundation::cf;

NSMutableString* NSMutableString::string() {
    return stringWithCapacity(0);
}

NSMutableString* NSMutableString::stringWithCapacity(NSUInteger) {
    // The capacity is ignored: 0 means no limit on length, whereas a number here would be a
    // maximum.
    return autoreleased<NSMutableString>(CFStringCreateMutable(nullptr, 0));
}

NSMutableString* NSMutableString::stringWithString(NSString* string) {
    return initWithString(string).leak()->autorelease();
}

Retained<NSMutableString> NSMutableString::initWithString(NSString* string) {
    // Starting empty and appending makes nil give an empty string, where NSString::initWithString
    // gives nil.
    CFMutableStringRef result = CFStringCreateMutable(nullptr, 0);
    if (string != nullptr) {
        CFStringAppend(result, cf(string));
    }
    return adopted<NSMutableString>(result);
}

void NSMutableString::appendString(NSString* other) {
    if (other != nullptr) {
        CFStringAppend(cfMutableString(), cf(other));
    }
}

void NSMutableString::appendFormat(NSString* format, ...) {
    if (format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    // The formatted text is a separate string owned here, so it is released once its characters
    // have been appended.
    CFStringRef tail = CFStringCreateWithFormatAndArguments(nullptr, nullptr, cf(format), args);
    va_end(args);
    CFStringAppend(cfMutableString(), tail);
    CFRelease(tail);
}

void NSMutableString::setString(NSString* other) {
    CFStringReplaceAll(cfMutableString(), other == nullptr ? CFSTR("") : cf(other));
}

void NSMutableString::deleteCharactersInRange(NSRange range) {
    // The range counts UTF-16 units and must lie inside the string.
    CFStringDelete(cfMutableString(), CFRangeMake(static_cast<CFIndex>(range.location),
                                                  static_cast<CFIndex>(range.length)));
}

NSMutableString* NSMutableString::retain() {
    // Calls the base class by name, since a plain retain() would call itself.
    NSString::retain();
    return this;
}

NSMutableString* NSMutableString::autorelease() {
    NSString::autorelease();
    return this;
}
