/*
 * Holds a dictionary as a hash map from raw key pointers to raw value pointers. Key callbacks
 * drive lookup through KeyHash and KeyEqual, and the retain and release helpers apply ownership,
 * which the map itself knows nothing about.
 */
#pragma once

#include <CoreFoundation/CFDictionary.h>

#include "Internal/CFRuntime.h"

#include <unordered_map>

struct __CFDictionary final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kDictionaryTypeID;

    __CFDictionary(const CFDictionaryKeyCallBacks* keyCallBacks,
                   const CFDictionaryValueCallBacks* valueCallBacks, bool isMutable);
    ~__CFDictionary() override;

    CFTypeID typeID() const override { return kTypeID; }
    bool equals(const Object& other) const override;
    // The entry count alone: cheap and equal for equal dictionaries, but all dictionaries of one
    // size collide.
    CFHashCode hash() const override { return static_cast<CFHashCode>(fEntries.size()); }
    std::string describe() const override;

    // Hashes and compares keys with the dictionary's key callbacks.
    struct KeyHash {
        // Used without a null test, so it must point to a callback struct that lives as long as
        // the map.
        const CFDictionaryKeyCallBacks* callBacks;
        // Without a hash callback the key's address is the hash.
        std::size_t operator()(const void* key) const {
            return callBacks->hash != nullptr
                       ? callBacks->hash(key)
                       : static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(key));
        }
    };
    // Keys that compare equal here must also hash equally, or a lookup can miss an entry. A custom
    // equal callback therefore needs a matching hash callback.
    struct KeyEqual {
        const CFDictionaryKeyCallBacks* callBacks;
        bool operator()(const void* a, const void* b) const {
            // The same pointer matches without a call to the callback.
            return a == b || (callBacks->equal != nullptr && callBacks->equal(a, b));
        }
    };

    const void* retainedKey(const void* key) const {
        return fKeyCallBacks.retain != nullptr ? fKeyCallBacks.retain(nullptr, key) : key;
    }
    const void* retainedValue(const void* value) const {
        return fValueCallBacks.retain != nullptr ? fValueCallBacks.retain(nullptr, value) : value;
    }
    void releaseKey(const void* key) const {
        if (fKeyCallBacks.release != nullptr) {
            fKeyCallBacks.release(nullptr, key);
        }
    }
    void releaseValue(const void* value) const {
        if (fValueCallBacks.release != nullptr) {
            fValueCallBacks.release(nullptr, value);
        }
    }
    bool valuesEqual(const void* a, const void* b) const {
        return a == b || (fValueCallBacks.equal != nullptr && fValueCallBacks.equal(a, b));
    }

    // Declared before fEntries, so it is initialised before the map and destroyed after it.
    const CFDictionaryKeyCallBacks fKeyCallBacks;
    const CFDictionaryValueCallBacks fValueCallBacks;
    bool fMutable;
    std::unordered_map<const void*, const void*, KeyHash, KeyEqual> fEntries;
};
