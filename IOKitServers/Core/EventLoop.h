#pragma once

// The server's one thread of work: descriptors to watch, timers on one clock for the
// whole run, and a stop that a signal handler may ask for. A world adds its own
// descriptors (a udev monitor, a mixer's events) and timers here beside the core's,
// before run() or from the loop's own thread: nothing here is for other threads but
// requestStop(). Each watch and timer is held by its handle (EventLoopWatch,
// EventLoopTimer) and ends when the handle goes.

#include "EventLoopTimer.h"
#include "EventLoopWatch.h"

#include <IOKit/protocol/ServerProtocol.h>
#include <System/ErrorOr.h>
#include <System/MonotonicClock.h>
#include <System/WakeUpPipe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <vector>

namespace IOKitServer {

class EventLoop {
public:
    using Action = std::function<void()>;
    using Handler = std::function<void(short revents)>;
    using ID = uint64_t;

    // Timers and now() on `clock`, which must outlive the loop.
    explicit EventLoop(const Platform::MonotonicClock& clock = Platform::MonotonicClock::steady());
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Seconds since the loop was made.
    double now() const;

    // Runs `action` once, at `at` seconds on now()'s clock (at once if that has passed),
    // unless the timer has gone first. Timers due together run in time order, and one
    // they cancel does not run.
    EventLoopTimer addTimer(double at, Action action);

    // Calls `handler` whenever poll() reports `events` (or an error or hang-up) on `fd`,
    // for as long as the watch lives. The caller keeps owning the descriptor and ends the
    // watch before closing it.
    EventLoopWatch watch(int fd, short events, Handler handler);

    // Serves until requestStop(). An error when poll() failed: the loop cannot go on, and
    // its owner should end with an error.
    Platform::ErrorOr<void> run();
    enum class Wait { ForWork, No };
    // One turn of run(): waits for a descriptor or the next timer (or, with Wait::No, only
    // looks), then runs the timers due and the handlers of the ready descriptors. An error
    // when poll() failed.
    Platform::ErrorOr<void> pump(Wait wait = Wait::ForWork);
    // Async-signal-safe, and safe from any thread.
    void requestStop();
    bool stopRequested() const { return fStopRequested.load(); }

    // A peer's next message is due within microseconds: look for it awake for `window`
    // before sleeping.
    void expectMore(std::chrono::microseconds window = kBurstWindow) {
        fJustServed = true;
        fAwakeWindow = window;
    }

private:
    friend class EventLoopHandle;
    friend class EventLoopWatch;

    struct TimerEntry {
        double at;
        Action action;
    };
    struct WatchEntry {
        int fd;
        short events;
        bool paused;
        Handler handler;
    };

    // Watches and timers draw their IDs from one count, so an ID names one or the other.
    bool holds(ID id) const { return fTimers.count(id) != 0 || fWatches.count(id) != 0; }
    void end(ID id) {
        fTimers.erase(id);
        fWatches.erase(id);
    }
    void setPaused(ID watch, bool paused);

    int pollTimeout() const;
    // poll() on `fds`, after a short busy look if a request was just served.
    int waitForWork(std::vector<pollfd>& fds, Wait wait);
    void runDueTimers();
    // The earliest timer due by `t` that is older than `newest`, or none.
    std::map<ID, TimerEntry>::iterator earliestDue(double t, ID newest);
    void dispatch(const std::vector<pollfd>& fds, const std::vector<ID>& ids);

    static constexpr double kLongestPollSeconds = 3600;

    const Platform::MonotonicClock& fClock;
    Platform::MonotonicClock::TimePoint fStart;
    // What the handles find the loop by; it goes with the loop, and they with it.
    std::shared_ptr<EventLoop* const> fSelf = std::make_shared<EventLoop* const>(this);
    Platform::WakeUpPipe fWakeUp;
    // Lock-free, so that a signal handler may set it.
    std::atomic<bool> fStopRequested{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::map<ID, TimerEntry> fTimers;
    std::map<ID, WatchEntry> fWatches; // polled in the order they were added
    ID fNextID = 1;
    // One turn's poll() set and the watches it stands for, kept from turn to turn.
    std::vector<pollfd> fPollSet;
    std::vector<ID> fPolledWatches;
    bool fJustServed = false;
    std::chrono::microseconds fAwakeWindow = kBurstWindow;
};

} // namespace IOKitServer
