/*
 * Holds a timer's state and the calls that read or change it; firing happens in the run loop. The
 * fire date can change while loops use it, so it is read and written under the run loop lock, and
 * a change wakes the loops. Invalidation flips an atomic flag, detaches the timer from the loops
 * under the lock, then releases the references outside it.
 */
#include <CoreFoundation/CFRunLoop.h>

#include "Internal/CFRunLoopImpl.h"
#include "Internal/CFRunLoopTimerImpl.h"

namespace {

// Copies the caller's struct, so it need not outlive the create call. No context gives an all-null
// one, and the destructor then has nothing to release.
CFRunLoopTimerContext keptContext(const CFRunLoopTimerContext* context) {
    if (context == nullptr) {
        return CFRunLoopTimerContext{};
    }
    CFRunLoopTimerContext kept = *context;
    if (kept.retain != nullptr) {
        kept.info = const_cast<void*>(kept.retain(kept.info));
    }
    return kept;
}

} // namespace

__CFRunLoopTimer::__CFRunLoopTimer(CFAbsoluteTime fireDate, CFTimeInterval interval, CFIndex order,
                                   CFRunLoopTimerCallBack callout,
                                   const CFRunLoopTimerContext* context)
    : fFireDate(fireDate), fInterval(interval), fOrder(order), fCallout(callout),
      fContext(keptContext(context)) {}

__CFRunLoopTimer::~__CFRunLoopTimer() {
    if (fContext.release != nullptr) {
        fContext.release(fContext.info);
    }
}

CFTypeID CFRunLoopTimerGetTypeID() {
    return CF::kRunLoopTimerTypeID;
}

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags, CFIndex order,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
    if (callout == nullptr) {
        return nullptr;
    }
    // A negative interval is stored as 0, so the timer counts as non-repeating.
    return new __CFRunLoopTimer(fireDate, interval > 0 ? interval : 0, order, callout, context);
}

CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer) {
    __CFRunLoopTimer* t = CF::cast<__CFRunLoopTimer>(timer, "CFRunLoopTimerGetNextFireDate");
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    return t->fFireDate;
}

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate) {
    __CFRunLoopTimer* t = CF::cast<__CFRunLoopTimer>(timer, "CFRunLoopTimerSetNextFireDate");
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    t->fFireDate = fireDate;
    // A loop may be asleep until the old date; waking it makes it work out its wait again.
    for (__CFRunLoop* loop : CF::allRunLoops()) {
        loop->wakeUpUnlessRunningHere();
    }
}

CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer) {
    return CF::cast<__CFRunLoopTimer>(timer, "CFRunLoopTimerGetInterval")->fInterval;
}

Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer) {
    return CFRunLoopTimerGetInterval(timer) > 0;
}

CFIndex CFRunLoopTimerGetOrder(CFRunLoopTimerRef timer) {
    return CF::cast<__CFRunLoopTimer>(timer, "CFRunLoopTimerGetOrder")->fOrder;
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
    __CFRunLoopTimer* t = CF::cast<__CFRunLoopTimer>(timer, "CFRunLoopTimerInvalidate");
    // The exchange lets one caller through, so a second or concurrent invalidation does nothing.
    if (!t->fValid.exchange(false)) {
        return;
    }
    t->retain(); // the loops' references may be the last ones
    std::vector<const CF::Object*> released;
    {
        std::lock_guard<std::mutex> guard(CF::runLoopLock());
        released = CF::detachTimer(t);
    }
    CF::releaseAll(released);
    // This may run the destructor and the context's release callback, so it stays outside the
    // lock.
    t->release();
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer) {
    return CF::cast<__CFRunLoopTimer>(timer, "CFRunLoopTimerIsValid")->fValid.load();
}
