#pragma once

// The server's one thread of work: descriptors to watch, timers on one clock for the
// whole run, and a stop that a signal handler may ask for. A world adds its own
// descriptors (a udev monitor, a mixer's events) and timers here beside the core's,
// before run() or from the loop's own thread: nothing here is for other threads but
// requestStop().

#include <IOKit/protocol/ServerProtocol.h>
#include <System/WakeUpPipe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <poll.h>
#include <vector>

namespace IOKitServer {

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

    // Serves until requestStop(): true. False when poll() failed, with errno as it left
    // it: the loop cannot go on, and its owner should end with an error.
    [[nodiscard]] bool run();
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

    static constexpr double kLongestPollSeconds = 3600;

    std::chrono::steady_clock::time_point fStart;
    Platform::WakeUpPipe fWakeUp;
    // Lock-free, so that a signal handler may set it.
    std::atomic<bool> fStopRequested{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::map<ID, Timer> fTimers;
    std::map<ID, Watch> fWatches; // polled in the order they were added
    ID fNextID = 1;
    bool fJustServed = false;
    std::chrono::microseconds fAwakeWindow = kBurstWindow;
};

} // namespace IOKitServer
