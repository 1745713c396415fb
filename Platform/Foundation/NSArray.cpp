/*
 * Holds no state of its own: each method passes this, seen as a CFArrayRef, to the matching Core
 * Foundation call. The creating functions all end in arrayWithObjects_count, which gives the new
 * array to the innermost pool.
 */
#include "Foundation/NSArray.h"

#include "Foundation/NSAutoreleasePool.h"
#include "Internal/Bridging.h"

#include <vector>

using Platform::Foundation::autoreleased;

NSArray* NSArray::array() {
    return arrayWithObjects_count(nullptr, 0);
}

NSArray* NSArray::arrayWithObject(CFTypeRef object) {
    return arrayWithObjects_count(&object, 1);
}

// The kCFTypeArrayCallBacks make the array retain its elements and release them when it goes away.
// A count of 0 reads nothing from objects, so array() may pass null.
NSArray* NSArray::arrayWithObjects_count(const CFTypeRef* objects, NSUInteger count) {
    return autoreleased<NSArray>(CFArrayCreate(nullptr, const_cast<const void**>(objects),
                                               static_cast<CFIndex>(count),
                                               &kCFTypeArrayCallBacks));
}

NSArray* NSArray::arrayWithObjects(std::initializer_list<CFTypeRef> objects) {
    std::vector<CFTypeRef> list(objects);
    return arrayWithObjects_count(list.data(), list.size());
}

NSUInteger NSArray::count() const {
    return static_cast<NSUInteger>(CFArrayGetCount(cfArray()));
}

CFTypeRef NSArray::objectAtIndex(NSUInteger index) const {
    return CFArrayGetValueAtIndex(cfArray(), static_cast<CFIndex>(index));
}

NSArray* NSArray::retain() {
    CFRetain(cfArray());
    return this;
}

void NSArray::release() {
    CFRelease(cfArray());
}

NSArray* NSArray::autorelease() {
    // The pool takes over a reference the caller already holds; nothing is retained here.
    NSAutoreleasePool::addCFObject(cfArray());
    return this;
}

NSUInteger NSArray::retainCount() const {
    return static_cast<NSUInteger>(CFGetRetainCount(cfArray()));
}
