#pragma once

// Ordered lists of objects. As on the platform, an NSArray is the Core Foundation array
// itself (a CFArrayRef under another name), so it holds Core Foundation objects: strings,
// data, numbers, dictionaries. Elements are retained while they are in the array.
// array… functions return autoreleased arrays.

#include "Foundation/NSObjCRuntime.h"
#include "Foundation/Retained.h"

#include <CoreFoundation/CFArray.h>

#include <initializer_list>

class NSArray {
public:
    NSArray() = delete;
    ~NSArray() = delete;
    NSArray(const NSArray&) = delete;
    NSArray& operator=(const NSArray&) = delete;

    // Autoreleased.
    static NSArray* array();
    static NSArray* arrayWithObject(CFTypeRef object);
    static NSArray* arrayWithObjects_count(const CFTypeRef* objects, NSUInteger count);
    // The C++ form of arrayWithObjects: a, b, nil.
    static NSArray* arrayWithObjects(std::initializer_list<CFTypeRef> objects);

    NSUInteger count() const;
    // Not owned by the caller; the index must lie inside the array.
    CFTypeRef objectAtIndex(NSUInteger index) const;

    NSArray* retain();
    void release();
    NSArray* autorelease();
    NSUInteger retainCount() const;

private:
    CFArrayRef cfArray() const { return reinterpret_cast<CFArrayRef>(this); }
};
