#pragma once

// A scope that collects autoreleased objects of its thread and releases them when it
// ends. Pools nest per thread; an object autoreleased with no pool open is leaked, as
// on the platform (which also complains about it). A pool holds both NSObjects and the
// Core Foundation objects that stand for NSString, NSData and NSArray.

#include <CoreFoundation/CFBase.h>

#include <cstddef>
#include <vector>

class NSObject;

class NSAutoreleasePool {
public:
    NSAutoreleasePool();
    ~NSAutoreleasePool();
    NSAutoreleasePool(const NSAutoreleasePool&) = delete;
    NSAutoreleasePool& operator=(const NSAutoreleasePool&) = delete;

    static void addObject(NSObject* object);
    // Takes over one reference to a Core Foundation object, given back with CFRelease.
    static void addCFObject(CFTypeRef object);
    // The number of objects the innermost pool of this thread holds (for tests).
    static std::size_t pendingCount();

    // Releases what the pool holds so far; the pool stays in place (an event loop drains
    // its pool once per turn). Objects autoreleased by those releases are released too.
    void drain();

private:
    struct Entry {
        NSObject* object;
        CFTypeRef cfObject;
    };

    static NSAutoreleasePool* innermost(const void* object);

    std::vector<Entry> fObjects;
    NSAutoreleasePool* fOuter;
};
