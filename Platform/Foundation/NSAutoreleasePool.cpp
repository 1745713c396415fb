/*
 * Keeps the pools of a thread as a stack linked through fOuter, with the innermost in a
 * thread-local pointer. Adding an object appends it to that innermost pool, and a pool gives back
 * one reference per entry when it is drained or destroyed. Pools must therefore end in the reverse
 * order of their creation, on the thread that made them.
 */
#include "Foundation/NSAutoreleasePool.h"

#include "Foundation/NSObject.h"

#include <cstdio>

namespace {
thread_local NSAutoreleasePool* tInnermostPool = nullptr;
}

NSAutoreleasePool::NSAutoreleasePool() : fOuter(tInnermostPool) {
    tInnermostPool = this;
}

NSAutoreleasePool::~NSAutoreleasePool() {
    // Must come before the releases: an object added to this pool now would change fObjects while
    // the loop walks it.
    tInnermostPool = fOuter;
    // Objects released here may autorelease others into the outer pool; that is fine.
    for (const Entry& entry : fObjects) {
        if (entry.object != nullptr) {
            entry.object->release();
        } else {
            CFRelease(entry.cfObject);
        }
    }
}

void NSAutoreleasePool::drain() {
    // A release may autorelease more into this very pool: keep going until it is empty.
    while (!fObjects.empty()) {
        std::vector<Entry> batch;
        // The entries are moved out first because a release may append to fObjects, which could
        // reallocate it and invalidate the iteration.
        batch.swap(fObjects);
        for (const Entry& entry : batch) {
            if (entry.object != nullptr) {
                entry.object->release();
            } else {
                CFRelease(entry.cfObject);
            }
        }
    }
}

NSAutoreleasePool* NSAutoreleasePool::innermost(const void* object) {
    if (tInnermostPool == nullptr) {
        std::fprintf(stderr,
                     "NSAutoreleasePool: object %p autoreleased with no pool in place - "
                     "just leaking\n",
                     object);
    }
    return tInnermostPool;
}

void NSAutoreleasePool::addObject(NSObject* object) {
    if (NSAutoreleasePool* pool = innermost(object)) {
        pool->fObjects.push_back(Entry{object, nullptr});
    }
}

void NSAutoreleasePool::addCFObject(CFTypeRef object) {
    // Lets callers pass on the result of a failed Core Foundation create call unchecked.
    if (object == nullptr) {
        return;
    }
    if (NSAutoreleasePool* pool = innermost(object)) {
        pool->fObjects.push_back(Entry{nullptr, object});
    }
}

std::size_t NSAutoreleasePool::pendingCount() {
    return tInnermostPool ? tInnermostPool->fObjects.size() : 0;
}
