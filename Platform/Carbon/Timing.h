#pragma once

// Time as the Toolbox counts it: ticks of 1/60 s since the system started, and the
// up-time counter. Both run on the monotonic clock, so changing the wall clock moves
// neither.

#include <System/MacTypes.h>

// A 64-bit count in two halves, the high one first.
struct UnsignedWide {
    UInt32 hi;
    UInt32 lo;
};

// The up-time counter's unit here is the nanosecond.
using AbsoluteTime = UnsignedWide;

// Ticks since the system started (wraps after about 2.3 years).
UInt32 TickCount();

// Waits numTicks ticks (1/60 s each), through signals that interrupt the wait, then sets
// *finalTicks, when given, to TickCount().
void Delay(unsigned long numTicks, unsigned long* finalTicks);

// Nanoseconds since the system started.
AbsoluteTime UpTime();
