#pragma once

// Byte buffers: owned bytes in a vector, or the caller's bytes for the NoCopy form.

#include <CoreFoundation/CFData.h>

#include "Internal/CFRuntime.h"

#include <vector>

struct __CFData final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kDataTypeID;

    __CFData(const UInt8* bytes, CFIndex length, bool isMutable)
        : fStorage(bytes, bytes + length), fMutable(isMutable) {}
    // The caller's bytes, freed with free() at the end when freeBytes is set.
    __CFData(const UInt8* bytes, CFIndex length, bool freeBytes, std::nullptr_t)
        : fExternal(bytes), fExternalLength(length), fFreeExternal(freeBytes), fMutable(false) {}
    ~__CFData() override;

    CFTypeID typeID() const override { return kTypeID; }
    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    std::string describe() const override;

    const UInt8* bytes() const { return fExternal != nullptr ? fExternal : fStorage.data(); }
    CFIndex length() const {
        return fExternal != nullptr ? fExternalLength : static_cast<CFIndex>(fStorage.size());
    }

    std::vector<UInt8> fStorage;
    const UInt8* const fExternal = nullptr;
    const CFIndex fExternalLength = 0;
    const bool fFreeExternal = false;
    const bool fMutable;
};
