/*
 * Lets another event loop drive a run loop in its default mode: it hands out an epoll descriptor
 * to watch, says how long until the next timer, and runs what is ready without blocking. The
 * descriptor is made on first request and the loop's state is synced into it then. The timer scan
 * and the descriptor setup hold the run loop lock.
 */
#include <CoreFoundation/CFRunLoopDriver.h>

#include "Internal/CFRunLoopImpl.h"
#include "Internal/CFRunLoopTimerImpl.h"

#include <cmath>
#include <sys/epoll.h>

int CFRunLoopDriverGetDescriptor(CFRunLoopRef rl) {
    __CFRunLoop* loop = CF::cast<__CFRunLoop>(rl, "CFRunLoopDriverGetDescriptor");
    std::lock_guard<std::mutex> guard(CF::runLoopLock());
    if (!loop->fEpoll) {
        loop->fEpoll.reset(::epoll_create1(EPOLL_CLOEXEC));
        if (!loop->fEpoll) {
            return -1;
        }
        loop->syncDriver();
    }
    return loop->fEpoll.get();
}

CFTimeInterval CFRunLoopDriverGetTimeUntilNextTimer(CFRunLoopRef rl) {
    __CFRunLoop* loop = CF::cast<__CFRunLoop>(rl, "CFRunLoopDriverGetTimeUntilNextTimer");
    CFAbsoluteTime next = INFINITY;
    {
        // The lock covers only the scan; the clock is read after it.
        std::lock_guard<std::mutex> guard(CF::runLoopLock());
        for (const __CFRunLoopTimer* timer :
             loop->timersIn(std::u16string(__CFRunLoop::kDefaultModeName))) {
            if (timer->fValid.load()) {
                next = std::fmin(next, timer->fFireDate);
            }
        }
    }
    if (std::isinf(next)) {
        return -1;
    }
    return std::fmax(0.0, next - CFAbsoluteTimeGetCurrent());
}

Boolean CFRunLoopDriverPerformPending(CFRunLoopRef rl) {
    __CFRunLoop* loop = CF::cast<__CFRunLoop>(rl, "CFRunLoopDriverPerformPending");
    // Drained before the run, so a wake-up that arrives during it is not swallowed.
    loop->drainWakeUps();
    bool performed = false;
    // A pending stop belongs to the next CFRunLoopRun; keep it.
    bool stop = loop->fStopRequested.exchange(false);
    loop->run(std::u16string(__CFRunLoop::kDefaultModeName), 0, false, &performed);
    if (stop) {
        loop->fStopRequested.store(true);
    }
    return performed;
}
