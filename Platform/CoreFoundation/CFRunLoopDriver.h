#pragma once

// Driving a run loop from another event loop (a GUI toolkit's, say) instead of
// CFRunLoopRun: watch the descriptor for readability and the next timer date, and call
// CFRunLoopDriverPerformPending when either is due. Works on the default mode. Call it
// on the run loop's own thread.

#include <CoreFoundation/CFRunLoop.h>

// Readable while the loop has work: a wake-up, a signalled source or a ready descriptor
// of an enabled CFFileDescriptor. Owned by the run loop.
int CFRunLoopDriverGetDescriptor(CFRunLoopRef rl);
// Seconds until the earliest timer is due (0 when one is due), or a negative value when
// there is no timer.
CFTimeInterval CFRunLoopDriverGetTimeUntilNextTimer(CFRunLoopRef rl);
// Runs, without blocking, every callout that is ready. True when anything ran.
Boolean CFRunLoopDriverPerformPending(CFRunLoopRef rl);
