#pragma once

// One descriptor watched on the server's loop for as long as this object lives (made by
// EventLoop::watch). It may go inside its own handler, and after the loop.

#include "EventLoopHandle.h"

namespace IOKitServer {

class [[nodiscard]] EventLoopWatch : private EventLoopHandle {
public:
    EventLoopWatch() = default;

    // Whether the descriptor is still watched (or paused).
    bool isActive() const { return loop() != nullptr; }
    // A paused watch stays registered but is not polled.
    void setPaused(bool paused);
    // Stops watching; the caller may close the descriptor after this.
    void reset() { end(); }

private:
    friend class EventLoop;
    using EventLoopHandle::EventLoopHandle;
};

} // namespace IOKitServer
