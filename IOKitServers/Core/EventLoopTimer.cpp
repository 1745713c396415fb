/*
 * Moves, queries and cancels a timer handle, reaching the loop through the base class.
 */
#include "EventLoopTimer.h"

#include "EventLoop.h"

#include <utility>

namespace IOKitServer {

EventLoopTimer& EventLoopTimer::operator=(EventLoopTimer&& other) noexcept {
    // Assigning a handle to itself must not cancel its timer; otherwise the old timer ends before
    // the new one is taken over.
    if (this != &other) {
        cancel();
        EventLoopHandle::operator=(std::move(other));
    }
    return *this;
}

bool EventLoopTimer::isPending() const {
    const EventLoop* const held = loop();
    return held != nullptr && held->hasTimer(id());
}

void EventLoopTimer::cancel() {
    const uint64_t timer = id();
    if (EventLoop* const held = release()) {
        held->cancelTimer(timer);
    }
}

} // namespace IOKitServer
