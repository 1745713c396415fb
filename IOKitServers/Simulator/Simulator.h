#pragma once

// The simulated world: the USB bus with its Veltos and the Velto's driver, on the server's
// core (Core/Server.h), serving client processes on a UNIX-domain socket. The command line
// (CommandLine.h) drives the bus; everything runs on the thread that calls run();
// requestStop() may be called from a signal handler.

#include "CommandLine.h"
#include "DeviceOptions.h"
#include "Registry.h"
#include "Server.h"
#include "VeltoDevice.h"
#include "World.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace IOKitServer {

class Simulator final : public World {
public:
    Simulator();
    ~Simulator() override;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Creates the socket's folder if needed and listens on `path` (mode 0666).
    Platform::ErrorOr<void> listen(const std::string& path) { return fServer.listen(path); }
    // Serves until requestStop(); an error when the loop failed.
    Platform::ErrorOr<void> run() { return fServer.run(); }
    // Async-signal-safe.
    void requestStop() { fServer.requestStop(); }

    // Seconds since the simulator started, on one clock for the whole run.
    double now() const { return fServer.now(); }

    // The world, as the command line drives it.
    // The new device's id; EINVAL for a fault that does not parse, ENOSPC when the bus is
    // full (the error's context says so in words).
    Platform::ErrorOr<uint32_t> attach(const DeviceOptions& options);
    // A device on the bus (attached, or away during a re-enumeration), or null.
    std::shared_ptr<VeltoDevice> device(uint32_t id) const;
    // The same, or one of the recently detached devices.
    std::shared_ptr<VeltoDevice> anyDevice(uint32_t id) const;
    void detach(VeltoDevice& device);
    void reenumerate(VeltoDevice& device);
    void changeDriver(VeltoDevice& device, DriverKind driver);
    // A change made on the device itself: the record changes and the driver posts an
    // entry (code 2, then the property id and value) to every listener.
    bool setSetting(VeltoDevice& device, uint32_t property, int64_t value);
    void post(VeltoDevice& device, const std::vector<std::vector<uint8_t>>& entries);
    void hold(VeltoDevice& device, double seconds);
    const std::map<uint32_t, std::shared_ptr<VeltoDevice>>& devices() const { return fDevices; }
    const Registry& registry() const { return fServer.registry(); }
    size_t sessionCount() const { return fServer.sessionCount(); }

    // The sessions that one ordinary user may hold at once.
    static constexpr size_t kMaxSessionsPerUser = Server::kMaxSessionsPerUser;
    // Devices on the bus at once.
    static constexpr size_t kMaxDevices = 256;

    // World
    void reenumerate(Device& device) override;
    Reply command(const ClientSession& session, const std::vector<std::string>& arguments) override;
    void requestServed() override;

private:
    // A client's `await` command, answered once the driver's call log holds what it
    // waits for, or at its deadline.
    struct Waiter {
        uint64_t session = 0;
        CommandLine::Await await;
        double deadline = 0;
        EventLoopTimer timeout; // at the deadline
    };

    void publish(VeltoDevice& device);
    // Answers the waiters whose calls have come or whose time is up.
    void answerWaiters();
    size_t successfulCalls(uint32_t device, uint32_t selector) const;

    std::map<uint32_t, std::shared_ptr<VeltoDevice>> fDevices;
    std::deque<std::shared_ptr<VeltoDevice>> fDetached;
    std::vector<Waiter> fWaiters;
    // A re-enumerated device's return after its delay, by device.
    std::map<uint32_t, EventLoopTimer> fReturns;
    uint32_t fNextDeviceID = 1;
    uint32_t fNextLocation = 0x14100000;
    // Last, so that sessions and their connections go while the devices are still here.
    Server fServer;
};

} // namespace IOKitServer
