/*
 * Loads and saves numbers, plain or per channel, in the shared preferences of an application
 * identifier. The typed functions call the sized ones, which build the key and choose a signed
 * CFNumber type; LoadNumber and SaveNumber then work through CopySharedAppValue and SetAppValue.
 * Those two go to the file each time, unless LoadDictionaryCache has opened an in-memory copy for
 * the same identifier. Changes made to that copy reach the file only through SaveDictionaryCache,
 * which must run before CloseDictionaryCache or they are lost.
 */
#include "Shared/OrvaneShDrVeltoUsbPreferences.h"

#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"

#include <CoreFoundation/CFRef.h>

namespace {

// Returns a new string that the caller owns; the functions below pass it straight to LoadNumber or
// SaveNumber, which take it over.
CFStringRef CreatePlainKey(const char* key) {
    return CFStringCreateWithCString(nullptr, key, kCFStringEncodingMacRoman);
}

// The channel number becomes part of the key, so each channel has its own entry: key "Volume" and
// channel 2 give "Channel 2 Volume". Changing this format would leave entries saved earlier out of
// reach.
CFStringRef CreateChannelKey(const char* key, uint32_t channel) {
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Channel %u %s"),
                                    static_cast<unsigned>(channel), key);
}

} // namespace

Retained<OrvaneShDrVeltoUsbPreferences> OrvaneShDrVeltoUsbPreferences::init() {
    return Retained<OrvaneShDrVeltoUsbPreferences>::adopt(new OrvaneShDrVeltoUsbPreferences());
}

// Drops an open copy without writing it, so changes not yet saved go with the object.
OrvaneShDrVeltoUsbPreferences::~OrvaneShDrVeltoUsbPreferences() {
    if (fUseDictionaryCache) {
        CloseDictionaryCache(fDictionaryCacheName);
    }
}

// --- The primitive accessors -------------------------------------------------------------

bool OrvaneShDrVeltoUsbPreferences::IsCacheOpenFor(CFStringRef applicationID) const {
    // Identifiers are compared by content, including letter case, so another string object with
    // the same text counts as the same application. Null is ruled out on both sides first because
    // CFStringCompare needs two strings.
    return fUseDictionaryCache && fDictionaryCacheName != nullptr && applicationID != nullptr &&
           CFStringCompare(fDictionaryCacheName, applicationID, 0) == kCFCompareEqualTo;
}

CFPropertyListRef OrvaneShDrVeltoUsbPreferences::CopySharedAppValue(CFStringRef key,
                                                                    CFStringRef applicationID) {
    // An open cache serves only its own identifier; a lookup for another application still reads
    // that application's file.
    if (!IsCacheOpenFor(applicationID)) {
        return CFPreferences_CopySharedAppValue(key, applicationID);
    }
    CFPropertyListRef value =
        key != nullptr ? CFDictionaryGetValue(fDictionaryCache, key) : nullptr;
    // CFDictionaryGetValue only lends its value. The extra reference makes this path match the
    // file lookup, so the caller releases the result the same way in both cases.
    if (value != nullptr) {
        CFRetain(value);
    }
    return value;
}

// The result tells whether the file was written, not whether the value was taken: with the cache
// open the change lands in memory and the answer is still false. Whether such changes reach the
// file is known only from SaveDictionaryCache.
bool OrvaneShDrVeltoUsbPreferences::SetAppValue(CFStringRef key, CFPropertyListRef value,
                                                CFStringRef applicationID) {
    if (!IsCacheOpenFor(applicationID)) {
        return CFPreferences_SetSharedAppValue(key, value, applicationID);
    }
    // As in the file version, a null value removes the entry. A null key changes nothing.
    if (key != nullptr) {
        if (value == nullptr) {
            CFDictionaryRemoveValue(fDictionaryCache, key);
        } else {
            CFDictionarySetValue(fDictionaryCache, key, value);
        }
    }
    // Nothing reached the file yet.
    return false;
}

// --- Numbers under keys ------------------------------------------------------------------

bool OrvaneShDrVeltoUsbPreferences::LoadNumber(CFStringRef applicationID, CFStringRef keyString,
                                               CFNumberType type, void* destination) {
    // Takes over the key string, so it is released on every path and callers can pass a freshly
    // created one directly. Null here means that creating the string failed.
    CFRef<CFStringRef> key = CFRef<CFStringRef>::adopt(keyString);
    if (!key) {
        return false;
    }
    CFRef<CFPropertyListRef> value =
        CFRef<CFPropertyListRef>::adopt(CopySharedAppValue(key.get(), applicationID));
    // Anything but a number (a string someone put there) counts as not loaded.
    if (!value || CFGetTypeID(value.get()) != CFNumberGetTypeID()) {
        return false;
    }
    // CFNumberGetValue returns false when the stored number does not fit the type, for example 300
    // read as kCFNumberSInt8Type, and may still write an approximate value. The destination counts
    // only when the result is true.
    return CFNumberGetValue(static_cast<CFNumberRef>(value.get()), type, destination);
}

bool OrvaneShDrVeltoUsbPreferences::SaveNumber(CFStringRef applicationID, CFStringRef keyString,
                                               CFNumberType type, const void* value) {
    CFRef<CFStringRef> key = CFRef<CFStringRef>::adopt(keyString);
    if (!key) {
        return false;
    }
    // CFNumberCreate copies what value points at, so callers can pass the address of a local. The
    // type must match that local's size, or the wrong number of bytes is read.
    CFRef<CFNumberRef> number = CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, type, value));
    if (!number) {
        return false;
    }
    // Passes on SetAppValue's answer, so the save functions built on this return false while the
    // cache is open for the identifier, even though the number was stored there.
    return SetAppValue(key.get(), number.get(), applicationID);
}

bool OrvaneShDrVeltoUsbPreferences::LoadDataSize1(CFStringRef applicationID, const char* key,
                                                  uint8_t* destination) {
    // Checked before the key is created, since CreatePlainKey needs a real C string and this early
    // return then has nothing to release.
    if (applicationID == nullptr || key == nullptr || destination == nullptr) {
        return false;
    }
    // CFNumber has no unsigned types, so the byte is read as signed and the destination receives
    // the same bits: a stored -56 arrives as 200.
    return LoadNumber(applicationID, CreatePlainKey(key), kCFNumberSInt8Type, destination);
}

bool OrvaneShDrVeltoUsbPreferences::LoadDataSize2(CFStringRef applicationID, const char* key,
                                                  uint16_t* destination) {
    if (applicationID == nullptr || key == nullptr || destination == nullptr) {
        return false;
    }
    // The same scheme in two bytes: a stored -25536 arrives as 40000.
    return LoadNumber(applicationID, CreatePlainKey(key), kCFNumberSInt16Type, destination);
}

bool OrvaneShDrVeltoUsbPreferences::LoadDataSize4(CFStringRef applicationID, const char* key,
                                                  uint32_t* destination) {
    if (applicationID == nullptr || key == nullptr || destination == nullptr) {
        return false;
    }
    return LoadNumber(applicationID, CreatePlainKey(key), kCFNumberSInt32Type, destination);
}

bool OrvaneShDrVeltoUsbPreferences::LoadChannelDataSize1(CFStringRef applicationID, const char* key,
                                                         uint32_t channel, uint8_t* destination) {
    if (applicationID == nullptr || key == nullptr || destination == nullptr) {
        return false;
    }
    // Differs from LoadDataSize1 only in the key. The channel is not range-checked; a number that
    // was never saved gives a key that is not found, and so false.
    return LoadNumber(applicationID, CreateChannelKey(key, channel), kCFNumberSInt8Type,
                      destination);
}

bool OrvaneShDrVeltoUsbPreferences::LoadChannelDataSize2(CFStringRef applicationID, const char* key,
                                                         uint32_t channel, uint16_t* destination) {
    if (applicationID == nullptr || key == nullptr || destination == nullptr) {
        return false;
    }
    return LoadNumber(applicationID, CreateChannelKey(key, channel), kCFNumberSInt16Type,
                      destination);
}

bool OrvaneShDrVeltoUsbPreferences::LoadChannelDataSize4(CFStringRef applicationID, const char* key,
                                                         uint32_t channel, uint32_t* destination) {
    if (applicationID == nullptr || key == nullptr || destination == nullptr) {
        return false;
    }
    return LoadNumber(applicationID, CreateChannelKey(key, channel), kCFNumberSInt32Type,
                      destination);
}

bool OrvaneShDrVeltoUsbPreferences::SaveDataSize1(CFStringRef applicationID, const char* key,
                                                  uint8_t value) {
    if (applicationID == nullptr || key == nullptr) {
        return false;
    }
    // The counterpart of LoadDataSize1: 200 is stored as -56 and loads as 200 again. Values from
    // 128 up therefore appear as negative numbers to anything else that reads the file.
    int8_t number = static_cast<int8_t>(value);
    return SaveNumber(applicationID, CreatePlainKey(key), kCFNumberSInt8Type, &number);
}

bool OrvaneShDrVeltoUsbPreferences::SaveDataSize2(CFStringRef applicationID, const char* key,
                                                  uint16_t value) {
    if (applicationID == nullptr || key == nullptr) {
        return false;
    }
    // Here the stored number turns negative from 32768 up: 40000 is kept as -25536.
    int16_t number = static_cast<int16_t>(value);
    return SaveNumber(applicationID, CreatePlainKey(key), kCFNumberSInt16Type, &number);
}

bool OrvaneShDrVeltoUsbPreferences::SaveDataSize4(CFStringRef applicationID, const char* key,
                                                  uint32_t value) {
    if (applicationID == nullptr || key == nullptr) {
        return false;
    }
    // 4294967295 is kept as -1. Stored as a positive number in a wider type it would not fit the
    // signed 32 bits that LoadDataSize4 reads, and loading would fail.
    int32_t number = static_cast<int32_t>(value);
    return SaveNumber(applicationID, CreatePlainKey(key), kCFNumberSInt32Type, &number);
}

bool OrvaneShDrVeltoUsbPreferences::SaveChannelDataSize1(CFStringRef applicationID, const char* key,
                                                         uint32_t channel, uint8_t value) {
    if (applicationID == nullptr || key == nullptr) {
        return false;
    }
    // Load the value with the same width it was saved with: 200 is kept as -56, which
    // LoadChannelDataSize2 would return as 65480.
    int8_t number = static_cast<int8_t>(value);
    return SaveNumber(applicationID, CreateChannelKey(key, channel), kCFNumberSInt8Type, &number);
}

bool OrvaneShDrVeltoUsbPreferences::SaveChannelDataSize2(CFStringRef applicationID, const char* key,
                                                         uint32_t channel, uint16_t value) {
    if (applicationID == nullptr || key == nullptr) {
        return false;
    }
    int16_t number = static_cast<int16_t>(value);
    return SaveNumber(applicationID, CreateChannelKey(key, channel), kCFNumberSInt16Type, &number);
}

bool OrvaneShDrVeltoUsbPreferences::SaveChannelDataSize4(CFStringRef applicationID, const char* key,
                                                         uint32_t channel, uint32_t value) {
    if (applicationID == nullptr || key == nullptr) {
        return false;
    }
    int32_t number = static_cast<int32_t>(value);
    return SaveNumber(applicationID, CreateChannelKey(key, channel), kCFNumberSInt32Type, &number);
}

// --- The typed front ---------------------------------------------------------------------

bool OrvaneShDrVeltoUsbPreferences::LoadUInt8(CFStringRef applicationID, const char* key,
                                              uint8_t* value) {
    return LoadDataSize1(applicationID, key, value);
}

bool OrvaneShDrVeltoUsbPreferences::LoadUInt16(CFStringRef applicationID, const char* key,
                                               uint16_t* value) {
    return LoadDataSize2(applicationID, key, value);
}

bool OrvaneShDrVeltoUsbPreferences::LoadSInt16(CFStringRef applicationID, const char* key,
                                               int16_t* value) {
    // The same 16 bits, read as signed.
    return LoadDataSize2(applicationID, key, reinterpret_cast<uint16_t*>(value));
}

bool OrvaneShDrVeltoUsbPreferences::LoadUInt32(CFStringRef applicationID, const char* key,
                                               uint32_t* value) {
    return LoadDataSize4(applicationID, key, value);
}

bool OrvaneShDrVeltoUsbPreferences::LoadChannelUInt8(CFStringRef applicationID, const char* key,
                                                     uint32_t channel, uint8_t* value) {
    return LoadChannelDataSize1(applicationID, key, channel, value);
}

bool OrvaneShDrVeltoUsbPreferences::LoadChannelUInt16(CFStringRef applicationID, const char* key,
                                                      uint32_t channel, uint16_t* value) {
    return LoadChannelDataSize2(applicationID, key, channel, value);
}

bool OrvaneShDrVeltoUsbPreferences::LoadChannelUInt32(CFStringRef applicationID, const char* key,
                                                      uint32_t channel, uint32_t* value) {
    return LoadChannelDataSize4(applicationID, key, channel, value);
}

bool OrvaneShDrVeltoUsbPreferences::SaveUInt8(CFStringRef applicationID, const char* key,
                                              uint8_t value) {
    return SaveDataSize1(applicationID, key, value);
}

bool OrvaneShDrVeltoUsbPreferences::SaveUInt16(CFStringRef applicationID, const char* key,
                                               uint16_t value) {
    return SaveDataSize2(applicationID, key, value);
}

bool OrvaneShDrVeltoUsbPreferences::SaveSInt16(CFStringRef applicationID, const char* key,
                                               int16_t value) {
    // The cast keeps the bits and SaveDataSize2 turns them back to signed, so -5 passes through as
    // 65531 and is stored as -5.
    return SaveDataSize2(applicationID, key, static_cast<uint16_t>(value));
}

bool OrvaneShDrVeltoUsbPreferences::SaveUInt32(CFStringRef applicationID, const char* key,
                                               uint32_t value) {
    return SaveDataSize4(applicationID, key, value);
}

bool OrvaneShDrVeltoUsbPreferences::SaveChannelUInt8(CFStringRef applicationID, const char* key,
                                                     uint32_t channel, uint8_t value) {
    return SaveChannelDataSize1(applicationID, key, channel, value);
}

bool OrvaneShDrVeltoUsbPreferences::SaveChannelUInt16(CFStringRef applicationID, const char* key,
                                                      uint32_t channel, uint16_t value) {
    return SaveChannelDataSize2(applicationID, key, channel, value);
}

bool OrvaneShDrVeltoUsbPreferences::SaveChannelUInt32(CFStringRef applicationID, const char* key,
                                                      uint32_t channel, uint32_t value) {
    return SaveChannelDataSize4(applicationID, key, channel, value);
}

// --- The dictionary cache ----------------------------------------------------------------

bool OrvaneShDrVeltoUsbPreferences::LoadDictionaryCache(CFStringRef applicationID) {
    // Only one cache can be open at a time. A second call for the same identifier returns true and
    // keeps the copy with its unsaved changes, without reading the file again; a call for another
    // identifier returns false and leaves the open one alone.
    if (applicationID == nullptr || fDictionaryCache != nullptr) {
        return IsCacheOpenFor(applicationID);
    }
    // A missing or unreadable file still gives an empty dictionary and so opens the cache. The
    // result is false here only when the file cannot be located.
    fDictionaryCache = CFPreferences_CopySharedPrefsDictionary(applicationID);
    if (fDictionaryCache != nullptr) {
        fUseDictionaryCache = true;
        // Retained because later comparisons, saving and closing use the name after the caller may
        // have released its own reference.
        fDictionaryCacheName = static_cast<CFStringRef>(CFRetain(applicationID));
    }
    return fUseDictionaryCache;
}

// Writes the whole copy at once, so it also replaces entries that other processes changed in the
// file since LoadDictionaryCache. The cache stays open whether or not the write succeeded, so a
// failed save can be repeated.
bool OrvaneShDrVeltoUsbPreferences::SaveDictionaryCache(CFStringRef applicationID) {
    if (!IsCacheOpenFor(applicationID)) {
        return false;
    }
    return CFPreferences_SetSharedPrefsDictionary(fDictionaryCache, fDictionaryCacheName);
}

// Throws the copy away, saved or not, and later calls for the identifier go to the file again.
// With no cache open, or one open for another identifier, nothing happens.
void OrvaneShDrVeltoUsbPreferences::CloseDictionaryCache(CFStringRef applicationID) {
    if (!IsCacheOpenFor(applicationID)) {
        return;
    }
    fUseDictionaryCache = false;
    CFRelease(fDictionaryCache);
    // LoadDictionaryCache tests this pointer, so it must be null again before another cache can be
    // opened.
    fDictionaryCache = nullptr;
    // The destructor passes fDictionaryCacheName itself as applicationID, so the parameter must
    // not be used after this release.
    CFRelease(fDictionaryCacheName);
    fDictionaryCacheName = nullptr;
}
