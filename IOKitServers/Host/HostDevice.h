#pragma once

// One USB device of the machine as the server's core serves it: its registry entries,
// built from what udev shows, and, for a Velto that the USB audio driver holds with its
// card made, the Velto's driver (HostVeltoDriver) behind the user-client service. A
// Velto under another driver, or none, has no user client and a driver type other than
// "Primary", so the daemon re-enumerates it; re-enumeration is a USB reset, which the
// world runs off the server's thread (HostWorld::reenumerateLater).

#include "Device.h"
#include "HostVeltoDriver.h"
#include "Registry.h"
#include "UsbDeviceState.h"

#include <System/ErrorOr.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace IOKitServer {

class HostDevice final : public Device {
public:
    // `countsAsVelto`: the registry shows the Velto's vendor and product numbers for it.
    HostDevice(uint32_t id, UsbDeviceState state, bool countsAsVelto);

    const UsbDeviceState& state() const { return fState; }
    bool countsAsVelto() const { return fCountsAsVelto; }
    // Takes the state udev shows now; opens or closes the Velto's driver to match (its
    // card's events read on `loop`, `changed` called there). An error when the card
    // would not open (the device then has no user client).
    Platform::ErrorOr<void> update(UsbDeviceState state, EventLoop& loop,
                                   const std::function<void()>& changed);
    HostVeltoDriver* driver() const { return fDriver.get(); }
    // How many calls of `selector` the driver has answered with success, for `await`.
    size_t successfulCalls(uint32_t selector) const;
    // A Velto whose card the USB audio driver has made: it should have a driver.
    bool wantsDriver() const {
        return fCountsAsVelto && fState.heldByAudioDriver && fState.card >= 0;
    }
    // Closes the Velto's driver (the card goes with a reset).
    void closeDriver() { fDriver.reset(); }

    std::shared_ptr<RegistryEntry> buildTree(Registry& registry);
    std::vector<std::shared_ptr<RegistryEntry>> buildDriverTree(Registry& registry);

    ExternalMethodResult callExternalMethod(const ExternalMethodCall& call) override;
    // A message to the driver's service (the core has checked it is a dictionary): the
    // ALSA controls take none, so it is accepted and has no effect.
    int32_t setProperties(const PropertyValue& properties) override;
    // Only a peer that could open the card's control node for reading and writing itself.
    bool mayDrive(const PeerCredentials& peer) const override;

private:
    std::shared_ptr<RegistryEntry> entry(Registry& registry, RegistryEntry::Role role,
                                         const std::string& className,
                                         std::vector<std::string> superclasses);

    UsbDeviceState fState;
    bool fCountsAsVelto;
    std::unique_ptr<HostVeltoDriver> fDriver;
    // Counts, not a log: a long-running server must not grow with its clients' calls.
    std::map<uint32_t, size_t> fSuccessfulCalls;
};

} // namespace IOKitServer
