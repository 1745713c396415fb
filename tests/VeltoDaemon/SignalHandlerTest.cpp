// The SIGINT handler inside the test process: what it leaves behind for the code it
// interrupted, and what it asks of the main run loop.

#include "VeltoDaemon/SignalHandler.h"

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace {

void NeverFires(CFRunLoopTimerRef, void*) {}

} // namespace

// A wake-up pipe that is already full makes the wake-up's write fail; the interrupted code
// must still find its own errno.
TEST(SignalHandler, StopsTheMainRunLoopAndLeavesErrnoAsItWas) {
    CFRunLoopRef main = CFRunLoopGetMain();
    for (int i = 0; i < 200000; ++i) {
        CFRunLoopWakeUp(main);
    }
    errno = ENOTTY;
    SignalHandler(SIGINT);
    EXPECT_EQ(errno, ENOTTY);

    // A timer far off keeps the loop from finishing for want of work: only the stop ends it.
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 3600, 0, 0, 0, NeverFires, nullptr);
    CFRunLoopAddTimer(main, timer, kCFRunLoopDefaultMode);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
}
