/*
 * Implements byte buffers that either own a growable vector or point at bytes held elsewhere.
 * Creation checks pointer and length and picks one of the two forms; reads go through bytes() and
 * length(), which serve both. Each changing call first passes mutableData, which stops the program
 * for an immutable object, and then edits fStorage. Calls that take a range also pass checkRange
 * before they touch memory.
 */
#include <CoreFoundation/CFData.h>

#include "Internal/CFDataImpl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Frees the external bytes only when the object was told to take them over; bytes the caller kept
// stay untouched. free() demands that such bytes came from malloc.
__CFData::~__CFData() {
    if (fFreeExternal) {
        std::free(const_cast<UInt8*>(fExternal));
    }
}

// Lengths are compared first, so memcmp never reads past the shorter buffer, and empty data is
// equal without its pointer being used, as that may be null.
bool __CFData::equals(const Object& other) const {
    const auto& o = static_cast<const __CFData&>(other);
    return length() == o.length() &&
           (length() == 0 || std::memcmp(bytes(), o.bytes(), static_cast<size_t>(length())) == 0);
}

// Agrees with equals: equal buffers share both length and leading bytes. Buffers of one length
// that differ only after byte 80 collide, and equals then tells them apart.
CFHashCode __CFData::hash() const {
    // The first bytes and the length: enough to spread keys, cheap for big buffers.
    auto n = static_cast<size_t>(std::min<CFIndex>(length(), 80));
    return CF::hashBytes(bytes(), n) ^ static_cast<CFHashCode>(length());
}

std::string __CFData::describe() const {
    std::string text = "{length = " + std::to_string(length()) + ", bytes = 0x";
    // Two hex digits plus the terminating zero that snprintf writes.
    char hex[3];
    for (CFIndex i = 0; i < length(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes()[i]);
        text += hex;
    }
    return text + "}";
}

namespace {

// The gate for every change: checks the type, then the fMutable flag. The function name is passed
// on so that the fatal message names the public call.
__CFData* mutableData(CFMutableDataRef data, const char* function) {
    __CFData* d = CF::cast<__CFData>(data, function);
    if (!d->fMutable) {
        CF::fatal(function, "changing an immutable data object");
    }
    return d;
}

// A range may end exactly at the data's end: with 10 bytes, {10, 0} and {8, 2} pass, while {8, 3}
// is fatal because 11 > 10.
void checkRange(const __CFData& d, CFRange range, const char* function) {
    if (range.location < 0 || range.length < 0 || range.location + range.length > d.length()) {
        CF::fatal(function, "range out of bounds");
    }
}

} // namespace

CFTypeID CFDataGetTypeID() {
    return CF::kDataTypeID;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (bytes == nullptr && length != 0)) {
        return nullptr;
    }
    return new __CFData(bytes, length, false);
}

// On a nullptr return nothing has taken the bytes over, so they remain the caller's. A null
// pointer with length 0 becomes ordinary empty data with nothing to free.
CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator) {
    if (length < 0 || (bytes == nullptr && length != 0)) {
        return nullptr;
    }
    if (bytes == nullptr) {
        return new __CFData(bytes, 0, false);
    }
    return new __CFData(bytes, length, bytesDeallocator != kCFAllocatorNull, nullptr);
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData) {
    const __CFData* d = CF::cast<__CFData>(theData, "CFDataCreateCopy");
    return new __CFData(d->bytes(), d->length(), false);
}

// The capacity argument is ignored: it neither reserves space nor limits growth.
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) {
    return new __CFData(nullptr, 0, true);
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef theData) {
    const __CFData* d = CF::cast<__CFData>(theData, "CFDataCreateMutableCopy");
    return new __CFData(d->bytes(), d->length(), true);
}

CFIndex CFDataGetLength(CFDataRef theData) {
    return CF::cast<__CFData>(theData, "CFDataGetLength")->length();
}

const UInt8* CFDataGetBytePtr(CFDataRef theData) {
    return CF::cast<__CFData>(theData, "CFDataGetBytePtr")->bytes();
}

// The pointer leads straight into the vector, so a later call that changes the length may leave it
// dangling. Fetch it again after such a call.
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    return mutableData(theData, "CFDataGetMutableBytePtr")->fStorage.data();
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
    const __CFData* d = CF::cast<__CFData>(theData, "CFDataGetBytes");
    checkRange(*d, range, "CFDataGetBytes");
    if (range.length > 0) {
        std::memcpy(buffer, d->bytes() + range.location, static_cast<size_t>(range.length));
    }
}

// New bytes are zero, since resize value-initialises them. A negative length counts as 0 and
// empties the data.
void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    mutableData(theData, "CFDataSetLength")
        ->fStorage.resize(static_cast<size_t>(std::max<CFIndex>(length, 0)));
}

void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength) {
    __CFData* d = mutableData(theData, "CFDataIncreaseLength");
    d->fStorage.resize(d->fStorage.size() + static_cast<size_t>(std::max<CFIndex>(extraLength, 0)));
}

// Null bytes or a length of 0 or less append nothing. The source must lie outside this object's
// own storage, as vector::insert requires.
void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
    __CFData* d = mutableData(theData, "CFDataAppendBytes");
    if (bytes != nullptr && length > 0) {
        d->fStorage.insert(d->fStorage.end(), bytes, bytes + length);
    }
}

void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8* newBytes,
                        CFIndex newLength) {
    __CFData* d = mutableData(theData, "CFDataReplaceBytes");
    checkRange(*d, range, "CFDataReplaceBytes");
    // The new bytes are copied before anything moves, because newBytes may point into this same
    // buffer, which erase shifts.
    std::vector<UInt8> replacement;
    if (newBytes != nullptr && newLength > 0) {
        replacement.assign(newBytes, newBytes + newLength);
    }
    auto first = d->fStorage.begin() + range.location;
    d->fStorage.erase(first, first + range.length);
    // The position is computed afresh, as erase invalidated first. With 1 2 3 4 5, range {1, 2}
    // and the new byte 9, erase leaves 1 4 5 and insert gives 1 9 4 5.
    d->fStorage.insert(d->fStorage.begin() + range.location, replacement.begin(),
                       replacement.end());
}

// Relies on CFDataReplaceBytes for both the mutability and the range check, so a fatal message
// names that function.
void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range) {
    CFDataReplaceBytes(theData, range, nullptr, 0);
}
