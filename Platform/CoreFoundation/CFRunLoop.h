#pragma once

// Run loops: each thread has one, made on first use. A run loop waits for its sources
// (descriptors, signalled custom sources) and timers in a mode and calls their callouts
// on its own thread.

#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFString.h>

using CFRunLoopRef = struct __CFRunLoop*;
using CFRunLoopSourceRef = struct __CFRunLoopSource*;
using CFRunLoopTimerRef = struct __CFRunLoopTimer*;

#define kCFRunLoopDefaultMode CFSTR("kCFRunLoopDefaultMode")
// Adding to the common modes adds to every mode marked common; the default mode is one.
#define kCFRunLoopCommonModes CFSTR("kCFRunLoopCommonModes")

using CFRunLoopRunResult = SInt32;
enum : CFRunLoopRunResult {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

CFTypeID CFRunLoopGetTypeID();
CFTypeID CFRunLoopSourceGetTypeID();
CFTypeID CFRunLoopTimerGetTypeID();

// The calling thread's run loop. Not owned by the caller.
CFRunLoopRef CFRunLoopGetCurrent();
// The run loop of the process's main thread, whichever thread asks. Not owned by the caller.
CFRunLoopRef CFRunLoopGetMain();

// Runs in the default mode until stopped or until no source or timer is left in it.
void CFRunLoopRun();
// Runs in mode for at most seconds: returns kCFRunLoopRunFinished at once when the mode
// has no source or timer, kCFRunLoopRunStopped after CFRunLoopStop, kCFRunLoopRunTimedOut
// when the time is up, kCFRunLoopRunHandledSource after one source's callout when
// returnAfterSourceHandled is true (timers do not count as sources).
CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled);
// Makes the innermost run of rl return. A stop while rl is not running is kept, and its
// next run returns at once. Async-signal-safe, as is CFRunLoopGetMain once the main run
// loop exists (it is made before main).
void CFRunLoopStop(CFRunLoopRef rl);
// Makes a waiting rl look at its sources again. Async-signal-safe.
void CFRunLoopWakeUp(CFRunLoopRef rl);
Boolean CFRunLoopIsWaiting(CFRunLoopRef rl);
// The mode rl is running in (owned by the caller), or NULL.
CFStringRef CFRunLoopCopyCurrentMode(CFRunLoopRef rl);
void CFRunLoopAddCommonMode(CFRunLoopRef rl, CFStringRef mode);

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
// The fire date of the earliest timer in mode, or 0 when there is none.
CFAbsoluteTime CFRunLoopGetNextTimerFireDate(CFRunLoopRef rl, CFStringRef mode);

// Custom sources (version 0): the run loop calls perform after CFRunLoopSourceSignal; the
// signaller wakes the loop with CFRunLoopWakeUp.
struct CFRunLoopSourceContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
    Boolean (*equal)(const void* info1, const void* info2);
    CFHashCode (*hash)(const void* info);
    void (*schedule)(void* info, CFRunLoopRef rl, CFStringRef mode);
    void (*cancel)(void* info, CFRunLoopRef rl, CFStringRef mode);
    void (*perform)(void* info);
};

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order,
                                         CFRunLoopSourceContext* context);
CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source);
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
// Removes the source from every run loop; it never fires again.
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

// Timers: fire at fireDate and then every interval seconds (interval 0: once, after which
// the timer is invalid).
struct CFRunLoopTimerContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};
using CFRunLoopTimerCallBack = void (*)(CFRunLoopTimerRef timer, void* info);

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef allocator, CFAbsoluteTime fireDate,
                                       CFTimeInterval interval, CFOptionFlags flags, CFIndex order,
                                       CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context);
CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate);
CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer);
CFIndex CFRunLoopTimerGetOrder(CFRunLoopTimerRef timer);
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
