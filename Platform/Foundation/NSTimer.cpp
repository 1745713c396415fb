#include "Foundation/NSTimer.h"

#include "Foundation/NSAutoreleasePool.h"
#include "objc/runtime.h"

#include <algorithm>

NSTimer* NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
    NSTimeInterval interval, id target, SEL selector, id userInfo, BOOL repeats) {
    // As on the platform, intervals below 0.1 ms are taken as 0.1 ms.
    interval = std::max(interval, 0.0001);
    auto* timer = new NSTimer(interval, target, selector, userInfo, repeats);
    CFRunLoopTimerContext context{0, timer, nullptr, nullptr, nullptr};
    timer->fTimer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + interval,
                                         repeats ? interval : 0, 0, 0, &NSTimer::callout, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer->fTimer, kCFRunLoopDefaultMode);
    timer->fValid = true;
    // The reference the timer was made with is the run loop's, given back by invalidate.
    return timer;
}

NSTimer::NSTimer(NSTimeInterval interval, id target, SEL selector, id userInfo, BOOL repeats)
    : fInterval(interval), fTarget(target), fSelector(selector), fUserInfo(userInfo),
      fRepeats(repeats) {
    if (fUserInfo != nullptr) {
        fUserInfo->retain();
    }
}

NSTimer::~NSTimer() {
    if (fTimer != nullptr) {
        CFRelease(fTimer);
    }
}

void NSTimer::invalidate() {
    if (!fValid) {
        return;
    }
    fValid = false;
    CFRunLoopTimerInvalidate(fTimer);
    if (id info = std::exchange(fUserInfo, nullptr)) {
        info->release();
    }
    fTarget = nullptr;
    release();
}

BOOL NSTimer::isValid() const {
    return fValid;
}

void NSTimer::fire() {
    if (!isValid()) {
        return;
    }
    // The message may invalidate the timer and so give back the last reference.
    retain();
    {
        NSAutoreleasePool pool;
        Platform::ObjC::Perform(fTarget, fSelector, this);
    }
    if (!fRepeats) {
        invalidate();
    }
    release();
}

void NSTimer::callout(CFRunLoopTimerRef, void* info) {
    static_cast<NSTimer*>(info)->fire();
}

OBJC_IMPLEMENTATION(NSTimer, NSObject) {}
