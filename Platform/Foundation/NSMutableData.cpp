/*
 * Creates and edits growable byte buffers through Core Foundation's mutable data calls. The
 * creation functions all come down to initWithCapacity, and appendData goes through
 * appendBytes_length.
 */
#include "Foundation/NSData.h"

#include "Internal/Bridging.h"

using Platform::Foundation::adopted;

NSMutableData* NSMutableData::data() {
    return dataWithCapacity(0);
}

NSMutableData* NSMutableData::dataWithCapacity(NSUInteger capacity) {
    // leak() passes the reference on to the pool, so the Retained must not release it as well.
    return initWithCapacity(capacity).leak()->autorelease();
}

NSMutableData* NSMutableData::dataWithLength(NSUInteger length) {
    NSMutableData* result = dataWithCapacity(length);
    result->setLength(length);
    return result;
}

Retained<NSMutableData> NSMutableData::initWithCapacity(NSUInteger) {
    // The capacity is not used: 0 lets the data grow without a limit.
    return adopted<NSMutableData>(CFDataCreateMutable(nullptr, 0));
}

void* NSMutableData::mutableBytes() {
    return CFDataGetMutableBytePtr(cfMutableData());
}

void NSMutableData::setLength(NSUInteger length) {
    // Growing fills the new bytes with zeros; shrinking cuts the end off.
    CFDataSetLength(cfMutableData(), static_cast<CFIndex>(length));
}

void NSMutableData::increaseLengthBy(NSUInteger extraLength) {
    CFDataIncreaseLength(cfMutableData(), static_cast<CFIndex>(extraLength));
}

void NSMutableData::appendBytes_length(const void* bytes, NSUInteger length) {
    // Empty NSData gives null from bytes(), so a zero length stops here before Core Foundation
    // sees the pointer.
    if (length > 0) {
        CFDataAppendBytes(cfMutableData(), static_cast<const UInt8*>(bytes),
                          static_cast<CFIndex>(length));
    }
}

void NSMutableData::appendData(NSData* other) {
    if (other != nullptr) {
        appendBytes_length(other->bytes(), other->length());
    }
}

NSMutableData* NSMutableData::retain() {
    // The base class does the counting; this version only keeps the type for chaining.
    NSData::retain();
    return this;
}

NSMutableData* NSMutableData::autorelease() {
    NSData::autorelease();
    return this;
}
