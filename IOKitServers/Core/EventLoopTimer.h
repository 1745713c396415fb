#pragma once

// One timer on the server's loop, cancelled when this object goes (made by
// EventLoop::addTimer). It may go inside its own action, and after the loop.

#include "EventLoopHandle.h"

namespace IOKitServer {

class [[nodiscard]] EventLoopTimer : private EventLoopHandle {
public:
    EventLoopTimer() = default;

    // Until its action starts or it is cancelled.
    bool isPending() const { return loop() != nullptr; }
    void cancel() { end(); }

private:
    friend class EventLoop;
    using EventLoopHandle::EventLoopHandle;
};

} // namespace IOKitServer
