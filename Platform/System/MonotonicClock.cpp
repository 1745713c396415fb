/*
 * Supplies the process-wide clock that reads real steady time.
 */
#include "MonotonicClock.h"

namespace Platform {

namespace {

class SteadyClock final : public MonotonicClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

const MonotonicClock& MonotonicClock::steady() {
    // Built on first call; the language makes concurrent first calls wait.
    static const SteadyClock clock;
    return clock;
}

} // namespace Platform
