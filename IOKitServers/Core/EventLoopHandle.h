#pragma once

// What a watch and a timer on the server's loop have in common: which loop holds them and
// under which ID. The loop may go first (a world's members outlive its server's loop):
// the handle then finds no loop and has nothing to undo.

#include <cstdint>
#include <memory>

namespace IOKitServer {

class EventLoop;

class EventLoopHandle {
protected:
    EventLoopHandle() = default;
    EventLoopHandle(std::weak_ptr<EventLoop* const> loop, uint64_t id)
        : fLoop(std::move(loop)), fID(id) {}
    // A moved-from handle holds no loop.
    EventLoopHandle(EventLoopHandle&&) noexcept = default;
    EventLoopHandle& operator=(EventLoopHandle&&) noexcept = default;
    EventLoopHandle(const EventLoopHandle&) = delete;
    EventLoopHandle& operator=(const EventLoopHandle&) = delete;
    ~EventLoopHandle() = default;

    // The loop it is registered with; null once the loop has gone or the handle let go.
    EventLoop* loop() const;
    uint64_t id() const { return fID; }
    // Lets go of the registration; the loop to take it out of, if that is still there.
    EventLoop* release();

private:
    std::weak_ptr<EventLoop* const> fLoop;
    uint64_t fID = 0;
};

} // namespace IOKitServer
