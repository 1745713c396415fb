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
    tInnermostPool = fOuter;
    // Objects released here may autorelease others into the outer pool; that is fine.
    for (NSObject* object : fObjects) {
        object->release();
    }
}

void NSAutoreleasePool::addObject(NSObject* object) {
    if (tInnermostPool == nullptr) {
        std::fprintf(stderr, "NSAutoreleasePool: object %p autoreleased with no pool in place - "
                             "just leaking\n",
                     static_cast<void*>(object));
        return;
    }
    tInnermostPool->fObjects.push_back(object);
}

std::size_t NSAutoreleasePool::pendingCount() {
    return tInnermostPool ? tInnermostPool->fObjects.size() : 0;
}
