#pragma once

// Timers on a run loop: a scheduled timer fires on the run loop of the thread that
// scheduled it (in its default mode), by sending its selector to its target with the
// timer as the argument (a selector without a colon is sent without one).
//
// As on the platform, the run loop holds the scheduled timer: the caller does not own
// the timer it gets back, and invalidate lets it go (a non-repeating timer lets itself
// go after firing). One deliberate difference: a timer does not retain its target. An
// object that invalidates its timers only when it is destroyed (as a preference pane does)
// would otherwise never be destroyed. The target must therefore invalidate its timers
// before it goes. userInfo is retained until the timer is invalidated.

#include "Foundation/NSObject.h"

#include "objc/objc.h"
#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFRunLoop.h>

using NSTimeInterval = double;

class NSTimer : public NSObject {
public:
    static NSTimer* scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        NSTimeInterval interval, id target, SEL selector, id userInfo, BOOL repeats);

    // Stops the timer for good and releases the run loop's hold on it. Calling it again,
    // or on a fired one-shot timer, does nothing.
    void invalidate();
    BOOL isValid() const;
    // Sends the message now; a one-shot timer is invalidated by it.
    void fire();
    NSTimeInterval timeInterval() const { return fInterval; }
    id userInfo() const { return fUserInfo; }

private:
    NSTimer(NSTimeInterval interval, id target, SEL selector, id userInfo, BOOL repeats);
    ~NSTimer() override;

    static void callout(CFRunLoopTimerRef timer, void* info);

    NSTimeInterval fInterval;
    id fTarget;
    SEL fSelector;
    id fUserInfo;
    BOOL fRepeats;
    CFRunLoopTimerRef fTimer = nullptr;
    BOOL fValid = NO;
};
