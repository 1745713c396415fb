#include "Shared/Uninstallers/MoreIsBetter/MoreCFQ.h"

#include <Carbon/MacErrors.h>
#include <System/PlatformAssert.h>

OSStatus CFQErrorBoolean(Boolean shouldBeTrue) {
    return shouldBeTrue ? OSStatus{noErr} : OSStatus{coreFoundationUnknownErr};
}

OSStatus CFQError(CFTypeRef shouldBeNotNULL) {
    return shouldBeNotNULL != nullptr ? OSStatus{noErr} : OSStatus{coreFoundationUnknownErr};
}

void CFQRelease(CFTypeRef cf) {
    if (cf != nullptr) {
        CFRelease(cf);
    }
}

OSStatus CFQArrayCreateMutable(CFMutableArrayRef* result) {
    PLATFORM_ASSERT(result != NULL);
    PLATFORM_ASSERT(*result == NULL);
    *result = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    OSStatus err = CFQError(*result);
    PLATFORM_ASSERT((err == noErr) == (*result != NULL));
    return err;
}
