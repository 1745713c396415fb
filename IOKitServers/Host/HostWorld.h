#pragma once

// The real world behind the server's core: the machine's USB devices from udev
// (UdevUsbSource) as registry entries, the Velto's driver over the ALSA controls of the
// card the USB audio driver made for it, its device-side changes (ALSA control events)
// posted on the connections' data queues, and re-enumeration as a USB reset.

#include "HostCommands.h"
#include "HostDevice.h"
#include "Server.h"
#include "UdevUsbSource.h"
#include "UsbResetJob.h"
#include "World.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace IOKitServer {

class HostWorld final : public World {
public:
    struct Options {
        // Vendor and product numbers of other USB audio interfaces that count as a Velto,
        // for trying the software on the hardware one has.
        std::vector<std::pair<uint16_t, uint16_t>> countAsVelto;
        // How long a device may stay half-probed before it is announced as it is.
        double settleSeconds = UdevUsbSource::kSettleSeconds;
    };

    // The settle time, the looks again and the server's timers on `clock`, which must
    // outlive the world.
    explicit HostWorld(Options options,
                       const Platform::MonotonicClock& clock = Platform::MonotonicClock::steady());
    ~HostWorld() override;
    HostWorld(const HostWorld&) = delete;
    HostWorld& operator=(const HostWorld&) = delete;

    // Opens udev, takes in the devices present and listens on `path`.
    Platform::ErrorOr<void> start(const std::string& path);
    // Serves until requestStop(); an error when the loop failed.
    Platform::ErrorOr<void> run() { return fServer.run(); }
    // Async-signal-safe.
    void requestStop() { fServer.requestStop(); }

    // World
    void reenumerate(Device& device) override;
    // The USB reset runs on a thread of its own; the client is answered when it is done.
    bool reenumerateLater(Device& device, std::function<void(int32_t)> done) override;
    Reply command(const ClientSession& session, const std::vector<std::string>& arguments) override;
    void requestServed() override { fCommands.answerWaiters(); }

private:
    bool countsAsVelto(const UsbDeviceState& state) const;
    bool arrived(const UsbDeviceState& state, bool settled);
    bool changed(const UsbDeviceState& state);
    void departed(const std::string& syspath);
    // The device's reset has ended.
    void resetEnded(const std::string& syspath);
    HostDevice* find(const Device& device, std::string& syspath);
    // The changes the cards' events showed, posted as the drivers' entries.
    void postDeviceChanges();
    // One timer for the source's next settle deadline.
    void scheduleSettle();
    // A Velto whose card could not be opened (its descriptors taken, say) is looked at
    // again each second until it opens or goes.
    void scheduleDriverRetry();
    void retryDrivers();
    std::string describe() const;

    Options fOptions;
    UdevUsbSource fSource;
    // Keyed by sysfs path; a device keeps its object (and id) across re-enumerations.
    std::map<std::string, std::shared_ptr<HostDevice>> fDevices;
    uint32_t fNextDeviceID = 1;
    EventLoopWatch fSourceWatch;
    EventLoopTimer fSettleTimer;
    EventLoopTimer fDriverRetryTimer;
    struct PendingReset {
        std::unique_ptr<UsbResetJob> job;
        EventLoopWatch watch;
        std::function<void(int32_t)> done;
    };
    // By sysfs path; at most one reset of a device at a time.
    std::map<std::string, PendingReset> fResets;
    // Last, so that sessions and their connections go while the devices are still here.
    Server fServer;
    HostCommands fCommands{fServer, fDevices};
};

} // namespace IOKitServer
