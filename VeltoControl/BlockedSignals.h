#pragma once

// SIGINT and SIGTERM held pending for this thread while the object lives, so that a loop
// takes them with sigtimedwait as orderly requests to stop instead of being killed by them.
// The earlier mask comes back at the end.

#include <csignal>

class BlockedSignals {
public:
    BlockedSignals();
    ~BlockedSignals();
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

    // Waits up to `milliseconds` for one of them; true when one came.
    bool Wait(long milliseconds) const;

private:
    sigset_t fBlocked;
    sigset_t fPrevious;
};
