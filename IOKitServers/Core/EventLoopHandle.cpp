/*
 * Finds a handle's loop through a weak pointer, so a handle that outlives its loop does nothing.
 */
#include "EventLoopHandle.h"

#include "EventLoop.h"

#include <utility>

namespace IOKitServer {

EventLoopHandle& EventLoopHandle::operator=(EventLoopHandle&& other) noexcept {
    if (this != &other) {
        // Ended before the overwrite, or the old registration would run on with no handle to end
        // it.
        end();
        fLoop = std::move(other.fLoop);
        fID = other.fID;
    }
    return *this;
}

EventLoop* EventLoopHandle::loop() const {
    const auto loop = fLoop.lock();
    return loop && (*loop)->holds(fID) ? *loop : nullptr;
}

void EventLoopHandle::end() {
    if (const auto loop = fLoop.lock()) {
        (*loop)->end(fID);
    }
    fLoop.reset();
}

} // namespace IOKitServer
