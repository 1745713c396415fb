#pragma once

// One descriptor watched on the server's loop for as long as this object lives (made by
// EventLoop::watch). It may go inside its own handler, and after the loop.

#include "EventLoopHandle.h"

#include <utility>

namespace IOKitServer {

class [[nodiscard]] EventLoopWatch : private EventLoopHandle {
public:
    EventLoopWatch() = default;
    EventLoopWatch(EventLoopWatch&&) noexcept = default;
    EventLoopWatch& operator=(EventLoopWatch&& other) noexcept;
    ~EventLoopWatch() { reset(); }

    // Whether the descriptor is still watched (or paused).
    bool isActive() const;
    // A paused watch stays registered but is not polled.
    void setPaused(bool paused);
    // Stops watching; the caller may close the descriptor after this.
    void reset();

private:
    friend class EventLoop;
    EventLoopWatch(std::weak_ptr<EventLoop* const> loop, uint64_t id)
        : EventLoopHandle(std::move(loop), id) {}
};

} // namespace IOKitServer
