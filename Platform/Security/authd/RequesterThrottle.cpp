/*
 * Keeps one record per requesting user, made on first use by turn() or failed(). A short-held lock
 * guards the records, while each record's own mutex is handed to the caller as its turn.
 */
#include "RequesterThrottle.h"

namespace Platform::Security {

std::unique_lock<std::mutex> RequesterThrottle::turn(uid_t requester) {
    std::unique_lock guard(fLock);
    // A map's elements stay where they are: the mutex outlives the guard.
    std::mutex& turn = fRequesters[requester].turn;
    // Released before waiting for the turn; otherwise one waiting requester would block every
    // other requester's calls.
    guard.unlock();
    return std::unique_lock(turn);
}

std::chrono::seconds RequesterThrottle::refusedFor(uid_t requester) {
    std::lock_guard guard(fLock);
    const auto found = fRequesters.find(requester);
    const auto now = fClock.now();
    if (found == fRequesters.end() || found->second.refusedUntil <= now) {
        return std::chrono::seconds(0);
    }
    // Rounded up: a refusal that has a moment left is not over.
    return std::chrono::ceil<std::chrono::seconds>(found->second.refusedUntil - now);
}

bool RequesterThrottle::failed(uid_t requester) {
    std::lock_guard guard(fLock);
    Requester& who = fRequesters[requester];
    const auto now = fClock.now();
    who.failures.push_back(now);
    // Failures at 0, 100 and 301 seconds leave two, as the first is over 300 seconds old; a third
    // at 300 would still count.
    while (who.failures.size() > kFailedDialogs || now - who.failures.front() > kFailureWindow) {
        who.failures.pop_front();
    }
    if (who.failures.size() < kFailedDialogs) {
        return false;
    }
    who.failures.clear();
    who.refusedUntil = now + fCoolingOff;
    return true;
}

void RequesterThrottle::succeeded(uid_t requester) {
    std::lock_guard guard(fLock);
    const auto found = fRequesters.find(requester);
    if (found != fRequesters.end()) {
        found->second.failures.clear();
    }
}

} // namespace Platform::Security
