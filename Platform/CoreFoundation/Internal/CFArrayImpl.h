/*
 * Holds an array's elements as raw pointers and leaves their ownership and comparison to a set of
 * callbacks.
 */
#pragma once

#include <CoreFoundation/CFArray.h>

#include "Internal/CFRuntime.h"

#include <vector>

struct __CFArray final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kArrayTypeID;

    /* Without callbacks all entries are null: elements are then stored unretained and compared by
       address. */
    __CFArray(const CFArrayCallBacks* callBacks, bool isMutable)
        : fCallBacks(callBacks != nullptr ? *callBacks : CFArrayCallBacks{}), fMutable(isMutable) {}
    ~__CFArray() override;

    CFTypeID typeID() const override { return kTypeID; }
    bool equals(const Object& other) const override;
    /* Equal arrays have equal counts, so this is a valid hash, but all arrays of one length
       collide. */
    CFHashCode hash() const override { return static_cast<CFHashCode>(fValues.size()); }
    std::string describe() const override;

    const void* retained(const void* value) const {
        return fCallBacks.retain != nullptr ? fCallBacks.retain(nullptr, value) : value;
    }
    void release(const void* value) const {
        if (fCallBacks.release != nullptr) {
            fCallBacks.release(nullptr, value);
        }
    }
    bool valuesEqual(const void* a, const void* b) const {
        return a == b || (fCallBacks.equal != nullptr && fCallBacks.equal(a, b));
    }

    /* A copy, so the caller's struct need not outlive the array. */
    const CFArrayCallBacks fCallBacks;
    bool fMutable;
    std::vector<const void*> fValues;
};
