/*
 * Implements the calls shared by every object type: counting, equality, hashing and description.
 * Each C call passes its reference through CF::object, which stops the program on NULL, and then
 * forwards to the object's own methods. Constants are built at compile time and are immortal, so
 * releasing them has no effect.
 */
#include <CoreFoundation/CFBase.h>

#include "Internal/CFRuntime.h"
#include "Internal/CFStringImpl.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// The allocators are markers only: every object lives on the ordinary heap.
struct __CFAllocator {
    const char* name;
};

namespace {
// Built at compile time, so static initialisers in other files can use the allocators whatever
// order they run in.
constinit const __CFAllocator sSystemDefault{"kCFAllocatorSystemDefault"};
constinit const __CFAllocator sMalloc{"kCFAllocatorMalloc"};
constinit const __CFAllocator sNull{"kCFAllocatorNull"};
} // namespace

constinit const CFAllocatorRef kCFAllocatorSystemDefault = &sSystemDefault;
constinit const CFAllocatorRef kCFAllocatorMalloc = &sMalloc;
constinit const CFAllocatorRef kCFAllocatorNull = &sNull;

namespace CF {

std::string Object::describe() const {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "<%s %p>", typeName(typeID()),
                  static_cast<const void*>(this));
    return buffer;
}

void Object::release() const {
    if (fImmortal) {
        return;
    }
    // fetch_sub returns the count before the decrease, so 1 means that this was the last
    // reference. The acquire-release order makes other threads' earlier writes to the object
    // visible before it is destroyed.
    if (fRetainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

// Never returns, which lets callers go on without a branch for the failed case. The flush comes
// first because abort need not write out buffered text.
void fatal(const char* function, const char* what) {
    std::fprintf(stderr, "%s: %s\n", function, what);
    std::fflush(stderr);
    std::abort();
}

const Object* object(CFTypeRef cf, const char* function) {
    if (cf == nullptr) {
        fatal(function, "NULL object");
    }
    return static_cast<const Object*>(cf);
}

// The type ID is the index, so the names must keep the order of the ID constants, and a new type
// needs its name here as well as a raised kLastTypeID. Larger IDs fall back to "CFType".
const char* typeName(CFTypeID typeID) {
    static constexpr const char* kNames[] = {
        "CFType",    "CFNull",          "CFBoolean",      "CFNumber",
        "CFString",  "CFData",          "CFArray",        "CFDictionary",
        "CFDate",    "CFURL",           "CFUUID",         "CFBundle",
        "CFRunLoop", "CFRunLoopSource", "CFRunLoopTimer", "CFFileDescriptor",
    };
    return typeID <= kLastTypeID ? kNames[typeID] : "CFType";
}

} // namespace CF

CFTypeRef CFRetain(CFTypeRef cf) {
    CF::object(cf, "CFRetain")->retain();
    return cf;
}

void CFRelease(CFTypeRef cf) {
    CF::object(cf, "CFRelease")->release();
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    return CF::object(cf, "CFGetRetainCount")->retainCount();
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    return CF::object(cf, "CFGetTypeID")->typeID();
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    const CF::Object* a = CF::object(cf1, "CFEqual");
    const CF::Object* b = CF::object(cf2, "CFEqual");
    if (a == b) {
        return true;
    }
    // The type IDs must be compared first: an equals method may cast its argument to its own type
    // unchecked, as the array's does.
    return a->typeID() == b->typeID() && a->equals(*b);
}

CFHashCode CFHash(CFTypeRef cf) {
    return CF::object(cf, "CFHash")->hash();
}

CFStringRef CFCopyDescription(CFTypeRef cf) {
    // NULL is accepted here and gives NULL, where CFRetain or CFEqual would abort.
    if (cf == nullptr) {
        return nullptr;
    }
    return CF::makeString(CF::object(cf, "CFCopyDescription")->describe());
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID) {
    return CF::makeString(CF::typeName(typeID));
}

void CFShow(CFTypeRef obj) {
    std::string text = obj == nullptr ? "(null)" : CF::object(obj, "CFShow")->describe();
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The null object.
struct __CFNull final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kNullTypeID;
    // Passing true makes the object immortal, so release() returns before touching the count.
    constexpr __CFNull() : Object(true) {}
    CFTypeID typeID() const override { return kTypeID; }
    std::string describe() const override { return "<CFNull>"; }
};

namespace {
// Never destroyed: constants stay usable while other statics go at exit.
union NullStorage {
    __CFNull object;
    constexpr NullStorage() : object() {}
    // Left empty on purpose: a union does not destroy its members by itself, so the object
    // outlives static destruction.
    ~NullStorage() {}
};
constinit NullStorage sNullObject;
} // namespace

CFTypeID CFNullGetTypeID() {
    return CF::kNullTypeID;
}
constinit const CFNullRef kCFNull = &sNullObject.object;
