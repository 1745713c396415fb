#pragma once

// A run-loop source: a custom (version 0) source that fires when signalled, or the
// source of a CFFileDescriptor that fires when its descriptor is ready.

#include <CoreFoundation/CFRunLoop.h>

#include "Internal/CFRuntime.h"

#include <atomic>

struct __CFFileDescriptor;

struct __CFRunLoopSource final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kRunLoopSourceTypeID;

    __CFRunLoopSource(CFIndex order, const CFRunLoopSourceContext& context)
        : fOrder(order), fContext(context) {}
    // Holds a reference to descriptor for as long as the source lives.
    __CFRunLoopSource(CFIndex order, __CFFileDescriptor* descriptor);
    ~__CFRunLoopSource() override;

    CFTypeID typeID() const override { return kTypeID; }

    const CFIndex fOrder;
    const CFRunLoopSourceContext fContext{};
    __CFFileDescriptor* const fDescriptor = nullptr;
    std::atomic<bool> fSignalled{false};
    std::atomic<bool> fValid{true};
};
