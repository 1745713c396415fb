#pragma once

// The real bus's answers to the read-only client commands that `iokit-sim` has for its
// simulated one: `registry [--json]`, `devices --json`, `device ID [--json]` (the USB
// device, its Linux driver and ALSA card, the Velto driver's settings record and what the
// card's controls show) and `await ID SELECTOR [COUNT] [--timeout SECONDS]` (the driver
// has answered COUNT calls of SELECTOR with success). Nothing here changes the bus.
// Exit statuses as the simulator's: 0 done, 1 unknown device, 2 wrong command, 4 timed
// out.

#include "HostDevice.h"
#include "PropertyJson.h"
#include "Reply.h"
#include "Server.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace IOKitServer {

struct ClientSession;

class HostCommands {
public:
    // Keyed by sysfs path, as the world keeps them.
    using Devices = std::map<std::string, std::shared_ptr<HostDevice>>;

    HostCommands(Server& server, const Devices& devices);

    Reply run(const ClientSession& session, const std::vector<std::string>& arguments);
    // Answers the waiting `await`s whose calls have come or whose time is up.
    void answerWaiters();

private:
    struct Waiter {
        uint64_t session;
        uint32_t device;
        uint32_t selector;
        size_t count;
        double deadline;
        EventLoopTimer timeout; // at the deadline
    };

    HostDevice* find(uint32_t id) const;
    size_t successfulCalls(uint32_t device, uint32_t selector) const;
    Json deviceJson(const HostDevice& device) const;
    std::string deviceText(const HostDevice& device) const;
    Reply device(std::vector<std::string> arguments);
    Reply await(const ClientSession& session, std::vector<std::string> arguments);

    Server& fServer;
    const Devices& fDevices;
    std::vector<Waiter> fWaiters;
};

} // namespace IOKitServer
