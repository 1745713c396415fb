#pragma once

// Hooks of the Memory Manager stand-in for tests: make a chosen call fail as if memory had
// run out, and count the live blocks. Product code never includes this header.

#include <System/MacTypes.h>

namespace Platform::MacMemoryTesting {

// Makes the nth call from now (1 = the next one) of the named kind fail with `error`; 0
// cancels. NewHandle and NewHandleClear count as one kind. The counts are process-wide.
void FailNthNewHandle(int n, OSErr error = -108);
void FailNthSetHandleSize(int n, OSErr error = -108);
void FailNthMunger(int n, OSErr error = -108);
// Cancels every pending failure.
void ResetFailures();

// The number of blocks allocated and not yet disposed.
long LiveHandleCount();

// Cancels pending failures when it goes, so that a failed test leaves no trap behind.
class FailureScope {
public:
    FailureScope() = default;
    ~FailureScope() { ResetFailures(); }
    FailureScope(const FailureScope&) = delete;
    FailureScope& operator=(const FailureScope&) = delete;
};

} // namespace Platform::MacMemoryTesting
