#pragma once

// Holds one user reference to an I/O Kit object (a service, an iterator, a registry
// entry) and gives it back with IOObjectRelease when it goes.

#include <IOKit/IOKitLib.h>

#include <utility>

class OrvaneIOObject {
public:
    OrvaneIOObject() = default;
    // Takes over a reference the caller owns.
    explicit OrvaneIOObject(io_object_t object) : fObject(object) {}
    OrvaneIOObject(OrvaneIOObject&& other) noexcept : fObject(std::exchange(other.fObject, 0)) {}
    OrvaneIOObject& operator=(OrvaneIOObject&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fObject, 0));
        }
        return *this;
    }
    OrvaneIOObject(const OrvaneIOObject&) = delete;
    OrvaneIOObject& operator=(const OrvaneIOObject&) = delete;
    ~OrvaneIOObject() { reset(); }

    io_object_t get() const { return fObject; }
    explicit operator bool() const { return fObject != 0; }
    // Hands the reference to the caller.
    io_object_t release() { return std::exchange(fObject, 0); }
    void reset(io_object_t object = 0) {
        io_object_t old = std::exchange(fObject, object);
        if (old != 0) {
            IOObjectRelease(old);
        }
    }

private:
    io_object_t fObject = 0;
};
