#pragma once

// What stands between one requesting user and guessing an administrator's password: that
// user's password checks take turns (parallel dialogs guess no faster than one, and the
// fail delay of one check holds back that user's next), and a few failed dialogs in a short
// time refuse that user's dialogs for a cooling-off period. All of it is kept per
// requesting user (who created the authorization), never per typed name, so that one
// user's failures never block an administrator's own dialogs.

#include "SessionStore.h"

#include <System/MonotonicClock.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <sys/types.h>

namespace Platform::Security {

class RequesterThrottle {
public:
    static constexpr std::size_t kFailedDialogs = 3;
    static constexpr std::chrono::seconds kFailureWindow{300};
    static constexpr std::chrono::seconds kDefaultCoolingOff{300};

    // The failures' window and the cooling-off on `clock`, which must outlive the throttle.
    explicit RequesterThrottle(std::chrono::seconds coolingOff = kDefaultCoolingOff,
                               const MonotonicClock& clock = MonotonicClock::steady())
        : fCoolingOff(coolingOff), fClock(clock) {}

    // The requester's turn to have a password checked; hold it for the check and its delay.
    std::unique_lock<std::mutex> turn(uid_t requester);
    // How much longer the requester's dialogs are refused; zero when they are not.
    std::chrono::seconds refusedFor(uid_t requester);
    // A dialog of the requester has had a wrong answer (once per dialog); true when that
    // begins a cooling-off.
    bool failed(uid_t requester);
    // The requester was granted a right through a dialog: earlier failures are forgotten.
    void succeeded(uid_t requester);

    std::chrono::seconds coolingOff() const { return fCoolingOff; }

private:
    struct Requester {
        std::mutex turn;
        std::deque<Clock::time_point> failures; // the latest, at most kFailedDialogs
        Clock::time_point refusedUntil{};
    };

    std::chrono::seconds fCoolingOff;
    const MonotonicClock& fClock;
    std::mutex fLock; // guards the map and every requester's failures and refusal
    std::map<uid_t, Requester> fRequesters;
};

} // namespace Platform::Security
