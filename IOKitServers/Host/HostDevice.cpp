/*
 * Presents a USB device found on Linux as an IOKit device. update() takes in a new state and
 * opens, keeps or drops the Velto driver to match it; buildTree() and buildDriverTree() then turn
 * the state and the driver into registry entries, so they show what the last update() left.
 * callExternalMethod() passes a client's call to the driver and counts the successes, which
 * successfulCalls() gives to the await command.
 */
#include "HostDevice.h"

#include "NodeAccess.h"

#include <IOKit/IOReturn.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace IOKitServer {

namespace {

// Shown in the registry in place of the device's own ids when it counts as Velto.
constexpr uint16_t kVeltoVendor = 0x0763;
constexpr uint16_t kVeltoProduct = 0x2013;

PropertyValue number(uint64_t value, int bytes) {
    return PropertyValue::number(value, bytes);
}

} // namespace

HostDevice::HostDevice(uint32_t id, UsbDeviceState state, bool countsAsVelto)
    : Device(id), fState(std::move(state)), fCountsAsVelto(countsAsVelto) {}

Platform::ErrorOr<void> HostDevice::update(UsbDeviceState state, EventLoop& loop,
                                           const std::function<void()>& changed) {
    // Compared before fState is replaced. The driver is opened for one card, so a new card number
    // drops it even when a driver is still wanted; on the same card it is kept.
    const bool cardChanged = state.card != fState.card;
    fState = std::move(state);
    if (!wantsDriver() || cardChanged) {
        fDriver.reset();
    }
    if (wantsDriver() && !fDriver) {
        // If opening fails, the error is returned with the new state stored and no driver held, so
        // the next update() tries again.
        fDriver = TRY(HostVeltoDriver::open(fState.card, fState.bcdDevice, loop, changed));
    }
    return {};
}

std::shared_ptr<RegistryEntry> HostDevice::entry(Registry& registry, RegistryEntry::Role role,
                                                 const std::string& className,
                                                 std::vector<std::string> superclasses) {
    // The entry's class list starts with the class itself, ahead of its superclasses.
    superclasses.insert(superclasses.begin(), className);
    auto made = registry.makeEntry(role, std::move(superclasses), this);
    made->properties().set("IOClass", PropertyValue::string(className));
    return made;
}

std::shared_ptr<RegistryEntry> HostDevice::buildTree(Registry& registry) {
    auto usb = entry(registry, RegistryEntry::Role::USBDevice, "IOUSBDevice",
                     {"IOUSBNub", "IOService", "IORegistryEntry"});
    PropertyValue& p = usb->properties();
    // A device counted as Velto shows 0x0763 and 0x2013 whatever its own ids are; those stay
    // readable under the Linux names below.
    p.set("idVendor", number(fCountsAsVelto ? kVeltoVendor : fState.vendor, 2));
    p.set("idProduct", number(fCountsAsVelto ? kVeltoProduct : fState.product, 2));
    p.set("bcdDevice", number(fState.bcdDevice, 2));
    p.set("locationID", number(fState.locationID, 4));
    p.set("USB Product Name", PropertyValue::string(fState.productName));
    p.set("USB Vendor Name", PropertyValue::string(fState.vendorName));
    // Where Linux has it, for people reading the registry.
    p.set("Linux sysfs path", PropertyValue::string(fState.syspath));
    p.set("Linux idVendor", number(fState.vendor, 2));
    p.set("Linux idProduct", number(fState.product, 2));
    for (const auto& child : buildDriverTree(registry)) {
        usb->addChild(child);
    }
    return usb;
}

std::vector<std::shared_ptr<RegistryEntry>> HostDevice::buildDriverTree(Registry& registry) {
    std::vector<std::shared_ptr<RegistryEntry>> tree;
    // An open driver gives two siblings for buildTree() to put below the USB entry: the user
    // client service, with the nub under it, and the audio device. A device that no driver holds
    // gets an empty list.
    if (fDriver) {
        auto service = entry(registry, RegistryEntry::Role::UserClientService,
                             "OrvaneUsbVeltoUserClientDevice", {"IOService", "IORegistryEntry"});
        auto nub = entry(registry, RegistryEntry::Role::ClassDriver, "OrvaneUsbVeltoDriverNub",
                         {"IOService", "IORegistryEntry"});
        nub->properties().set("OrvaneDriverType", PropertyValue::string("Primary"));
        nub->properties().set("ALSA card", number(static_cast<uint32_t>(fState.card), 4));
        service->addChild(nub);
        tree.push_back(service);
        tree.push_back(entry(registry, RegistryEntry::Role::AudioDevice,
                             "OrvaneUsbVeltoAudioDevice",
                             {"IOAudioDevice", "IOService", "IORegistryEntry"}));
        return tree;
    }
    if (!fState.driver.empty()) {
        // Another driver holds the device (or the USB audio driver without its card).
        auto other = entry(registry, RegistryEntry::Role::ClassDriver, "IOUSBLinuxDriver",
                           {"IOService", "IORegistryEntry"});
        other->properties().set("Linux driver", PropertyValue::string(fState.driver));
        if (fCountsAsVelto) {
            other->properties().set("OrvaneDriverType", PropertyValue::string("Generic"));
        }
        tree.push_back(other);
    }
    return tree;
}

size_t HostDevice::successfulCalls(uint32_t selector) const {
    const auto it = fSuccessfulCalls.find(selector);
    return it != fSuccessfulCalls.end() ? it->second : 0;
}

bool HostDevice::mayDrive(const PeerCredentials& peer) const {
    // Permission follows the card's control node: for card 2 the peer is checked against
    // /dev/snd/controlC2. A negative card number means there is no card, and the answer is no.
    return fState.card >= 0 &&
           NodeAccess::allowsReadWrite("/dev/snd/controlC" + std::to_string(fState.card), peer);
}

int32_t HostDevice::setProperties(const PropertyValue&) {
    return fDriver ? kIOReturnSuccess : kIOReturnUnsupported;
}

ExternalMethodResult HostDevice::callExternalMethod(const ExternalMethodCall& call) {
    ExternalMethodResult result;
    // A call can arrive after its service has ended or while no driver is open; it is then
    // answered as not attached and is not counted.
    if (!call.serviceLive || !fDriver) {
        result.status = kIOReturnNotAttached;
        return result;
    }
    const std::vector<uint64_t> scalars(call.scalars, call.scalars + call.shape.scalarInputCount);
    const std::vector<uint8_t> structure(call.structure,
                                         call.structure + call.shape.structureInputSize);
    std::vector<uint64_t> scalarsOut;
    result.status = fDriver->call(call.shape, scalars, structure, scalarsOut, result.structure);
    if (result.status == kIOReturnSuccess) {
        // Counted per selector, and on the device rather than the driver, so dropping and
        // reopening the driver in update() leaves the counts as they are. A failed call adds
        // nothing.
        ++fSuccessfulCalls[call.shape.selector];
    }
    result.scalarCount = static_cast<uint32_t>(scalarsOut.size());
    std::copy(scalarsOut.begin(), scalarsOut.end(), result.scalars);
    return result;
}

} // namespace IOKitServer
