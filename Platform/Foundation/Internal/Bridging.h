#pragma once

// Conversions between the Foundation classes that are Core Foundation objects and their
// Core Foundation references, and the hand-over of a new reference to the autorelease pool.

#include "Foundation/NSArray.h"
#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/NSData.h"
#include "Foundation/NSString.h"

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFString.h>

#include <string>
#include <string_view>

namespace Platform::Foundation {

inline NSString* ns(CFStringRef string) {
    return reinterpret_cast<NSString*>(const_cast<__CFString*>(string));
}
inline CFStringRef cf(const NSString* string) {
    return reinterpret_cast<CFStringRef>(string);
}
inline NSData* ns(CFDataRef data) {
    return reinterpret_cast<NSData*>(const_cast<__CFData*>(data));
}
inline CFDataRef cf(const NSData* data) {
    return reinterpret_cast<CFDataRef>(data);
}
inline NSArray* ns(CFArrayRef array) {
    return reinterpret_cast<NSArray*>(const_cast<__CFArray*>(array));
}
inline CFArrayRef cf(const NSArray* array) {
    return reinterpret_cast<CFArrayRef>(array);
}

// Hands a new reference (NULL allowed) to the innermost pool and returns it as T.
template <class T, class Ref> T* autoreleased(Ref object) {
    NSAutoreleasePool::addCFObject(object);
    return reinterpret_cast<T*>(const_cast<void*>(static_cast<const void*>(object)));
}
// Takes over a new reference (NULL allowed) as an owning Retained<T>.
template <class T, class Ref> Retained<T> adopted(Ref object) {
    return Retained<T>::adopt(
        reinterpret_cast<T*>(const_cast<void*>(static_cast<const void*>(object))));
}

// The encoding in Core Foundation's numbering, or kCFStringEncodingInvalidId.
CFStringEncoding cfEncoding(NSStringEncoding encoding);
// A new string from UTF-8 (NULL for invalid bytes).
CFStringRef makeString(std::string_view utf8);
CFStringRef makeString(std::u16string_view chars);
// The string's text in UTF-8 (an unpaired surrogate becomes U+FFFD); empty for nil.
std::string utf8(const NSString* string);

} // namespace Platform::Foundation
