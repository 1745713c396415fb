#pragma once

// What a world behind the server's core provides besides its devices (Device.h): the bus's
// answer to a re-enumeration, its own commands, and a look after every request. The core
// gives a world its Server (Server.h): the registry, arrivals and departures, data-queue
// posts, replies that come later, and timers and descriptors on the core's loop.

#include "Reply.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace IOKitServer {

class Device;
struct ClientSession;

class World {
public:
    virtual ~World() = default;

    // A client that holds `device` open asked to re-enumerate it: the world takes it out
    // of the registry (Server::depart) and brings it back when its bus has it again.
    virtual void reenumerate(Device& device) = 0;
    // A bus whose re-enumeration takes a while (a USB reset may take the kernel seconds)
    // starts it off the server's thread and answers true; it later calls `done` on the
    // server's thread with the step's status, and the core then answers the client and,
    // on success, calls reenumerate(). False: the core carries the step out at once. Before
    // either, the device's refusal() has let the request through.
    virtual bool reenumerateLater(Device& device, std::function<void(int32_t status)> done) {
        (void)device;
        (void)done;
        return false;
    }
    // Op::Command: the world's own commands. A world without any answers unsupported.
    virtual Reply command(const ClientSession& session, const std::vector<std::string>& arguments) {
        (void)session;
        (void)arguments;
        return Reply(kIOReturnUnsupported);
    }
    // Runs after every request the core has answered or deferred.
    virtual void requestServed() {}
};

} // namespace IOKitServer
