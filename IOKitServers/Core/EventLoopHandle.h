#pragma once

// What a watch and a timer on the server's loop have in common: which loop holds them
// under which ID, and that they end there when the handle goes or is given another. The
// loop may go first (a world's members outlive its server's loop): the handle then finds
// no loop and has nothing to end. A handle may go inside its own handler or action.

#include <cstdint>
#include <memory>

namespace IOKitServer {

class EventLoop;

class EventLoopHandle {
    // The loop makes the handles.
    friend class EventLoop;

protected:
    EventLoopHandle() = default;
    EventLoopHandle(std::weak_ptr<EventLoop* const> loop, uint64_t id)
        : fLoop(std::move(loop)), fID(id) {}
    // A moved-from handle holds nothing.
    EventLoopHandle(EventLoopHandle&&) noexcept = default;
    EventLoopHandle& operator=(EventLoopHandle&& other) noexcept;
    EventLoopHandle(const EventLoopHandle&) = delete;
    EventLoopHandle& operator=(const EventLoopHandle&) = delete;
    ~EventLoopHandle() { end(); }

    // The loop while it still holds this watch or timer, else null.
    EventLoop* loop() const;
    uint64_t id() const { return fID; }
    // Takes the watch or timer out of its loop, if it is still there.
    void end();

private:
    std::weak_ptr<EventLoop* const> fLoop;
    uint64_t fID = 0;
};

} // namespace IOKitServer
