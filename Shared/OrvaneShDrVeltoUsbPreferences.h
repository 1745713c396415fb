#pragma once

// Integers of 8, 16 and 32 bits stored under string keys in an application's shared
// preference file, with a second family that puts a channel number into the key
// ("Channel %u %s"). Every value is stored as a signed number of its width, so an
// unsigned value with its top bit set appears in the file as a negative integer, and
// reading it back with the same width restores the same bits.
//
// One application's whole file can be held in memory as a dictionary cache: while it is
// open, reads and writes for that identifier go to the cache only, until it is saved.

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>

#include <cstdint>

class OrvaneShDrVeltoUsbPreferences : public NSObject {
public:
    // No cache open.
    static Retained<OrvaneShDrVeltoUsbPreferences> init();

    // The two accessors every typed method goes through; they route to the cache when it
    // is open for applicationID, else to the file. A NULL value removes the key.
    CFPropertyListRef CopySharedAppValue(CFStringRef key, CFStringRef applicationID);
    bool SetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);

    // The width-specific workers. A load is true exactly when a number is stored under the
    // key and fits the width; a number that does not fit leaves the conversion's result in
    // *destination, a missing key leaves it untouched.
    bool LoadDataSize1(CFStringRef applicationID, const char* key, uint8_t* destination);
    bool LoadDataSize2(CFStringRef applicationID, const char* key, uint16_t* destination);
    bool LoadDataSize4(CFStringRef applicationID, const char* key, uint32_t* destination);
    bool LoadChannelDataSize1(CFStringRef applicationID, const char* key, uint32_t channel,
                              uint8_t* destination);
    bool LoadChannelDataSize2(CFStringRef applicationID, const char* key, uint32_t channel,
                              uint16_t* destination);
    bool LoadChannelDataSize4(CFStringRef applicationID, const char* key, uint32_t channel,
                              uint32_t* destination);
    bool SaveDataSize1(CFStringRef applicationID, const char* key, uint8_t value);
    bool SaveDataSize2(CFStringRef applicationID, const char* key, uint16_t value);
    bool SaveDataSize4(CFStringRef applicationID, const char* key, uint32_t value);
    bool SaveChannelDataSize1(CFStringRef applicationID, const char* key, uint32_t channel,
                              uint8_t value);
    bool SaveChannelDataSize2(CFStringRef applicationID, const char* key, uint32_t channel,
                              uint16_t value);
    bool SaveChannelDataSize4(CFStringRef applicationID, const char* key, uint32_t channel,
                              uint32_t value);

    // The typed front.
    bool LoadUInt8(CFStringRef applicationID, const char* key, uint8_t* value);
    bool LoadUInt16(CFStringRef applicationID, const char* key, uint16_t* value);
    bool LoadSInt16(CFStringRef applicationID, const char* key, int16_t* value);
    bool LoadUInt32(CFStringRef applicationID, const char* key, uint32_t* value);
    bool LoadChannelUInt8(CFStringRef applicationID, const char* key, uint32_t channel,
                          uint8_t* value);
    bool LoadChannelUInt16(CFStringRef applicationID, const char* key, uint32_t channel,
                           uint16_t* value);
    bool LoadChannelUInt32(CFStringRef applicationID, const char* key, uint32_t channel,
                           uint32_t* value);
    bool SaveUInt8(CFStringRef applicationID, const char* key, uint8_t value);
    bool SaveUInt16(CFStringRef applicationID, const char* key, uint16_t value);
    bool SaveSInt16(CFStringRef applicationID, const char* key, int16_t value);
    bool SaveUInt32(CFStringRef applicationID, const char* key, uint32_t value);
    bool SaveChannelUInt8(CFStringRef applicationID, const char* key, uint32_t channel,
                          uint8_t value);
    bool SaveChannelUInt16(CFStringRef applicationID, const char* key, uint32_t channel,
                           uint16_t value);
    bool SaveChannelUInt32(CFStringRef applicationID, const char* key, uint32_t channel,
                           uint32_t value);

    // The dictionary cache. Loading does nothing while a cache is held (close it first)
    // and returns whether a cache is now open for applicationID. Saving writes the cache
    // to its file and keeps it open; closing drops it unsaved.
    bool LoadDictionaryCache(CFStringRef applicationID);
    bool SaveDictionaryCache(CFStringRef applicationID);
    void CloseDictionaryCache(CFStringRef applicationID);

protected:
    OrvaneShDrVeltoUsbPreferences() = default;
    // Drops an open cache: changes not saved are lost.
    ~OrvaneShDrVeltoUsbPreferences() override;

private:
    bool IsCacheOpenFor(CFStringRef applicationID) const;
    // The number under keyString, converted to type into destination; and its reverse.
    // Each takes over keyString (NULL when it could not be made) and releases it.
    bool LoadNumber(CFStringRef applicationID, CFStringRef keyString, CFNumberType type,
                    void* destination);
    bool SaveNumber(CFStringRef applicationID, CFStringRef keyString, CFNumberType type,
                    const void* value);

    CFMutableDictionaryRef fDictionaryCache = nullptr;
    bool fUseDictionaryCache = false;
    CFStringRef fDictionaryCacheName = nullptr;
};
