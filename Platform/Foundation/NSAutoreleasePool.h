#pragma once

// A scope that collects autoreleased objects of its thread and releases them when it
// ends. Pools nest per thread; an object autoreleased with no pool open is leaked, as
// on the platform (which also complains about it).

#include <vector>

class NSObject;

class NSAutoreleasePool {
public:
    NSAutoreleasePool();
    ~NSAutoreleasePool();
    NSAutoreleasePool(const NSAutoreleasePool&) = delete;
    NSAutoreleasePool& operator=(const NSAutoreleasePool&) = delete;

    static void addObject(NSObject* object);
    // The number of objects the innermost pool of this thread holds (for tests).
    static std::size_t pendingCount();

private:
    std::vector<NSObject*> fObjects;
    NSAutoreleasePool* fOuter;
};
