#include "EventLoopWatch.h"

#include "EventLoop.h"

#include <utility>

namespace IOKitServer {

EventLoopWatch& EventLoopWatch::operator=(EventLoopWatch&& other) noexcept {
    if (this != &other) {
        reset();
        EventLoopHandle::operator=(std::move(other));
    }
    return *this;
}

bool EventLoopWatch::isActive() const {
    const EventLoop* const held = loop();
    return held != nullptr && held->isWatching(id());
}

void EventLoopWatch::setPaused(bool paused) {
    if (EventLoop* const held = loop()) {
        held->setPaused(id(), paused);
    }
}

void EventLoopWatch::reset() {
    const uint64_t watch = id();
    if (EventLoop* const held = release()) {
        held->unwatch(watch);
    }
}

} // namespace IOKitServer
