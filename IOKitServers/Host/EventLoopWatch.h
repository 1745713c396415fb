/*
 * Ties a registration on the event loop to an object: the constructor calls watch(), and reset(),
 * which the destructor also runs, calls unwatch() with the ID kept from it.
 */
#pragma once

// One descriptor watched on the server's loop, for as long as this object lives.

#include "EventLoop.h"

#include <utility>

namespace IOKitServer {

class EventLoopWatch {
public:
    EventLoopWatch(EventLoop& loop, int fd, short events, EventLoop::Handler handler)
        : fLoop(&loop), fID(loop.watch(fd, events, std::move(handler))) {}
    EventLoopWatch(EventLoopWatch&& other) noexcept
        : fLoop(std::exchange(other.fLoop, nullptr)), fID(other.fID) {}
    EventLoopWatch& operator=(EventLoopWatch&& other) noexcept {
        if (this != &other) {
            reset();
            fLoop = std::exchange(other.fLoop, nullptr);
            fID = other.fID;
        }
        return *this;
    }
    EventLoopWatch(const EventLoopWatch&) = delete;
    EventLoopWatch& operator=(const EventLoopWatch&) = delete;
    ~EventLoopWatch() { reset(); }

    // fLoop is cleared before unwatch() runs, so a second call does nothing.
    void reset() {
        if (fLoop != nullptr) {
            std::exchange(fLoop, nullptr)->unwatch(fID);
        }
    }

private:
    // Null once reset or moved from; until then the loop has to outlive this object.
    EventLoop* fLoop;
    EventLoop::ID fID;
};

} // namespace IOKitServer
