#pragma once

// The root object class: objects with counted references. An object starts with one
// reference, owned by whoever created it; release() of the last reference destroys it.
// Derived classes are always created on the heap through their creation functions.

#include "Foundation/NSObjCRuntime.h"

#include <atomic>

class NSObject {
public:
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;

    // Takes one more reference; returns the object for chaining.
    NSObject* retain();
    // Gives back one reference; the last one destroys the object.
    void release();
    NSUInteger retainCount() const;
    // Hands one reference to the innermost autorelease pool of the calling thread,
    // which releases it when it ends.
    NSObject* autorelease();

protected:
    NSObject() = default;
    // The object's dealloc: each class gives back what it owns in its destructor.
    virtual ~NSObject();

private:
    std::atomic<NSUInteger> fRetainCount{1};
};
