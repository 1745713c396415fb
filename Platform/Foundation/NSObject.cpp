/*
 * Counts references with an atomic, so threads can share an object, and deletes it with the last
 * one.
 */
#include "Foundation/NSObject.h"

#include "Foundation/NSAutoreleasePool.h"

NSObject::~NSObject() = default;

NSObject* NSObject::retain() {
    fRetainCount.fetch_add(1, std::memory_order_relaxed);
    return this;
}

void NSObject::release() {
    // fetch_sub returns the old count, so 1 means this was the last reference; acq_rel makes other
    // threads' earlier writes visible before the delete.
    if (fRetainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

NSUInteger NSObject::retainCount() const {
    return fRetainCount.load(std::memory_order_relaxed);
}

NSObject* NSObject::autorelease() {
    // The count stays the same: the pool takes over the caller's reference.
    NSAutoreleasePool::addObject(this);
    return this;
}
