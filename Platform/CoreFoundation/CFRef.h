#pragma once

// Holds one counted reference to a Core Foundation object and releases it when it goes.
// Not a platform type: a helper of this code base for C++ callers and tests.

#include <CoreFoundation/CFBase.h>

#include <utility>

template <typename T> class CFRef {
public:
    CFRef() = default;
    // Takes over a reference the caller owns (from a Create or Copy call).
    static CFRef adopt(T ref) { return CFRef(ref); }
    // Takes a reference of its own.
    static CFRef retain(T ref) {
        if (ref != nullptr) {
            CFRetain(ref);
        }
        return CFRef(ref);
    }
    CFRef(CFRef&& other) noexcept : fRef(std::exchange(other.fRef, nullptr)) {}
    CFRef& operator=(CFRef&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fRef, nullptr));
        }
        return *this;
    }
    CFRef(const CFRef&) = delete;
    CFRef& operator=(const CFRef&) = delete;
    ~CFRef() { reset(); }

    T get() const { return fRef; }
    explicit operator bool() const { return fRef != nullptr; }
    // Gives the reference up to the caller.
    T release() { return std::exchange(fRef, nullptr); }
    void reset(T ref = nullptr) {
        T old = std::exchange(fRef, ref);
        if (old != nullptr) {
            CFRelease(old);
        }
    }

private:
    explicit CFRef(T ref) : fRef(ref) {}
    T fRef = nullptr;
};
