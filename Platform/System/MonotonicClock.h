#pragma once

// The time that deadlines, timeouts and cooling-off periods are measured on. Programs use
// the steady clock; a test puts in a clock it moves by hand, so that a wait of seconds
// costs nothing and a deadline is crossed exactly when the test says.

#include <chrono>

namespace Platform {

class MonotonicClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~MonotonicClock() = default;
    // Never goes back; safe from any thread.
    virtual TimePoint now() const = 0;

    // std::chrono::steady_clock, shared by the whole process.
    static const MonotonicClock& steady();
};

} // namespace Platform
