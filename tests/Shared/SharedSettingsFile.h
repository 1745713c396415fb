#pragma once

// Reads and changes single entries of the shared settings file the way another process
// would, for tests of the settings model's loading and saving.

#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"
#include "Shared/OrvaneUsbVeltoPreferences.h"

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <optional>

namespace SharedSettingsFile {

inline CFRef<CFStringRef> String(const char* text) {
    return CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingMacRoman));
}

// The integer stored under `key`, or nothing when the key is absent or not a number.
inline std::optional<int64_t> Integer(const char* key) {
    CFRef<CFPropertyListRef> value = CFRef<CFPropertyListRef>::adopt(
        CFPreferences_CopySharedAppValue(String(key).get(), String(kPrefAppName).get()));
    if (!value || CFGetTypeID(value.get()) != CFNumberGetTypeID()) {
        return std::nullopt;
    }
    int64_t number = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberSInt64Type, &number);
    return number;
}

inline bool SetInteger(const char* key, int64_t number) {
    CFRef<CFNumberRef> value = CFRef<CFNumberRef>::adopt(
        CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &number));
    return CFPreferences_SetSharedAppValue(String(key).get(), value.get(),
                                           String(kPrefAppName).get());
}

inline bool Remove(const char* key) {
    return CFPreferences_SetSharedAppValue(String(key).get(), nullptr, String(kPrefAppName).get());
}

// Whether the file holds any entry at all (a missing file holds none).
inline bool HoldsEntries() {
    CFRef<CFMutableDictionaryRef> all = CFRef<CFMutableDictionaryRef>::adopt(
        CFPreferences_CopySharedPrefsDictionary(String(kPrefAppName).get()));
    return all && CFDictionaryGetCount(all.get()) > 0;
}

} // namespace SharedSettingsFile
