#include "EventLoopHandle.h"

#include <utility>

namespace IOKitServer {

EventLoop* EventLoopHandle::loop() const {
    const auto loop = fLoop.lock();
    return loop ? *loop : nullptr;
}

EventLoop* EventLoopHandle::release() {
    EventLoop* const held = loop();
    fLoop.reset();
    return held;
}

} // namespace IOKitServer
