#pragma once

// Keeps the last string a getter handed out, so that its caller need not own it: the
// string lives until the same getter is asked again or its object goes.

#include <CoreFoundation/CFString.h>

#include <utility>

class NSString;

namespace Platform::AppKit {

class StringSlot {
public:
    StringSlot() = default;
    StringSlot(const StringSlot&) = delete;
    StringSlot& operator=(const StringSlot&) = delete;
    ~StringSlot() { reset(nullptr); }

    // Takes over the reference of fresh.
    NSString* reset(CFStringRef fresh) {
        if (CFStringRef old = std::exchange(fString, fresh)) {
            CFRelease(old);
        }
        return reinterpret_cast<NSString*>(const_cast<__CFString*>(fString));
    }

private:
    CFStringRef fString = nullptr;
};

} // namespace Platform::AppKit
