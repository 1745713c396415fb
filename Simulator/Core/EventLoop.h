#pragma once

// The server's one thread of work: descriptors to watch, timers on one clock for the
// whole run, and a stop that a signal handler may ask for. A world adds its own
// descriptors (a udev monitor, a mixer's events) and timers here beside the core's.

#include <System/WakeUpPipe.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <poll.h>
#include <vector>

namespace IOKitSim {

class EventLoop {
public:
    using Action = std::function<void()>;
    using Handler = std::function<void(short revents)>;
    using ID = uint64_t;

    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Seconds since the loop was made.
    double now() const;

    // Runs `action` once, at `at` seconds on now()'s clock (at once if that has passed).
    ID addTimer(double at, Action action);
    void cancelTimer(ID timer);

    // Calls `handler` whenever poll() reports `events` (or an error or hang-up) on `fd`.
    // The caller keeps owning the descriptor and unwatches it before closing it.
    ID watch(int fd, short events, Handler handler);
    void unwatch(ID watch);
    // A paused watch stays registered but is not polled.
    void setPaused(ID watch, bool paused);

    // Serves until requestStop().
    void run();
    // Async-signal-safe.
    void requestStop();
    bool stopRequested() const { return fStopRequested != 0; }

    // A peer was just served: look for its next message awake for a moment before sleeping.
    void expectMore() { fJustServed = true; }

private:
    struct Timer {
        double at;
        Action action;
    };
    struct Watch {
        int fd;
        short events;
        bool paused;
        Handler handler;
    };

    int pollTimeout() const;
    // poll() on `fds`, after a short busy look if a request was just served.
    int waitForWork(std::vector<pollfd>& fds);
    void runDueTimers();
    void dispatch(const std::vector<pollfd>& fds, const std::vector<ID>& ids);

    static constexpr std::chrono::microseconds kBusyWindow{100};
    static constexpr double kLongestPollSeconds = 3600;

    std::chrono::steady_clock::time_point fStart;
    Platform::WakeUpPipe fWakeUp;
    volatile sig_atomic_t fStopRequested = 0;
    std::map<ID, Timer> fTimers;
    std::map<ID, Watch> fWatches; // polled in the order they were added
    ID fNextID = 1;
    bool fJustServed = false;
};

} // namespace IOKitSim
