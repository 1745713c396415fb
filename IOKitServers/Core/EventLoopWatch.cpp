/*
 * Passes pausing on to the loop, doing nothing once the watch has ended.
 */
#include "EventLoopWatch.h"

#include "EventLoop.h"

namespace IOKitServer {

void EventLoopWatch::setPaused(bool paused) {
    if (EventLoop* const held = loop()) {
        held->setPaused(id(), paused);
    }
}

} // namespace IOKitServer
