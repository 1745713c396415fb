#pragma once

// One timer on the server's loop, cancelled when this object goes (made by
// EventLoop::addTimer). It may go inside its own action, and after the loop.

#include "EventLoopHandle.h"

#include <utility>

namespace IOKitServer {

class [[nodiscard]] EventLoopTimer : private EventLoopHandle {
public:
    EventLoopTimer() = default;
    EventLoopTimer(EventLoopTimer&&) noexcept = default;
    EventLoopTimer& operator=(EventLoopTimer&& other) noexcept;
    ~EventLoopTimer() { cancel(); }

    // Until its action starts or it is cancelled.
    bool isPending() const;
    void cancel();

private:
    friend class EventLoop;
    EventLoopTimer(std::weak_ptr<EventLoop* const> loop, uint64_t id)
        : EventLoopHandle(std::move(loop), id) {}
};

} // namespace IOKitServer
