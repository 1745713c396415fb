/*
 * Holds the state of one run-loop timer, of which only the fire date and the validity flag change
 * after construction.
 */
#pragma once

#include <CoreFoundation/CFRunLoop.h>

#include "Internal/CFRuntime.h"

#include <atomic>

struct __CFRunLoopTimer final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kRunLoopTimerTypeID;

    __CFRunLoopTimer(CFAbsoluteTime fireDate, CFTimeInterval interval, CFIndex order,
                     CFRunLoopTimerCallBack callout, const CFRunLoopTimerContext* context);
    ~__CFRunLoopTimer() override;

    CFTypeID typeID() const override { return kTypeID; }

    // Guarded by the run-loop lock.
    CFAbsoluteTime fFireDate;
    // Const like the fields below it, so reading it needs no lock.
    const CFTimeInterval fInterval;
    const CFIndex fOrder;
    const CFRunLoopTimerCallBack fCallout;
    const CFRunLoopTimerContext fContext{};
    // Atomic, so it can be tested without the run-loop lock.
    std::atomic<bool> fValid{true};
};
