/*
 * Keeps a snapshot of each USB device that udev shows and decides when a listener hears of it. The
 * first enumeration and the monitor's events both lead to refresh(), which reads the device anew
 * and passes it to evaluate(); that announces it once it is probed or its settle time is over. The
 * clock is the caller's: it passes the time in, asks nextDeadline() when to come back and then
 * calls runDue(). After open() has succeeded, readEvents() is to be called when descriptor() is
 * readable.
 */
#include "UdevUsbSource.h"

#include "UsbLocation.h"

#include <cstdlib>
#include <cstring>

namespace IOKitSim {

namespace {

constexpr const char* kAudioDriver = "snd-usb-audio";

// Trims the line end and the padding, so that " 2" with a newline becomes "2"; a missing attribute
// gives an empty string.
std::string attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    if (value == nullptr) {
        return {};
    }
    std::string text = value;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// Base 16 turns 0763 into 1891 (0x0763); a missing attribute gives 0, the same as a real zero.
long number(udev_device* device, const char* name, int base) {
    const std::string text = attribute(device, name);
    return text.empty() ? 0 : std::strtol(text.c_str(), nullptr, base);
}

bool startsWith(const char* text, const char* prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isUsbDevice(udev_device* device) {
    const char* subsystem = udev_device_get_subsystem(device);
    const char* type = udev_device_get_devtype(device);
    return subsystem != nullptr && type != nullptr && std::strcmp(subsystem, "usb") == 0 &&
           std::strcmp(type, "usb_device") == 0;
}

// What one device below the USB device adds: an interface and its driver, or the
// control node of the card the USB audio driver made.
void take(udev_device* child, UsbDeviceState& state) {
    const char* subsystem = udev_device_get_subsystem(child);
    const char* type = udev_device_get_devtype(child);
    if (subsystem == nullptr) {
        return;
    }
    if (std::strcmp(subsystem, "usb") == 0 && type != nullptr &&
        std::strcmp(type, "usb_interface") == 0) {
        const char* driver = udev_device_get_driver(child);
        if (driver == nullptr || *driver == '\0') {
            return;
        }
        // Interfaces without a driver have returned above. The first driver seen gives the name,
        // while heldByAudioDriver looks at each: with usbhid first and snd-usb-audio second, the
        // name is usbhid and the flag is still true.
        ++state.boundInterfaces;
        if (state.driver.empty()) {
            state.driver = driver;
        }
        state.heldByAudioDriver = state.heldByAudioDriver || std::strcmp(driver, kAudioDriver) == 0;
        return;
    }
    const char* name = udev_device_get_sysname(child);
    // The sound subsystem also holds cards and PCM nodes; the number is taken from the control
    // node alone, controlC2 giving card 2. Without a device node it cannot be opened yet, so the
    // card stays as it was.
    if (std::strcmp(subsystem, "sound") == 0 && startsWith(name, "controlC") &&
        udev_device_get_devnode(child) != nullptr) {
        state.card = std::atoi(name + std::strlen("controlC"));
    }
}

} // namespace

UdevUsbSource::UdevUsbSource(Listener listener) : fListener(std::move(listener)) {}

bool UdevUsbSource::open(double now, std::string& error) {
    fUdev.reset(udev_new());
    if (!fUdev) {
        error = "cannot open udev";
        return false;
    }
    // The "udev" source delivers events after the daemon has handled its rules, so a node's
    // permissions are set by then.
    fMonitor.reset(udev_monitor_new_from_netlink(fUdev.get(), "udev"));
    if (!fMonitor ||
        udev_monitor_filter_add_match_subsystem_devtype(fMonitor.get(), "usb", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(fMonitor.get(), "sound", nullptr) < 0 ||
        udev_monitor_enable_receiving(fMonitor.get()) < 0) {
        error = "cannot watch udev's events";
        return false;
    }
    // Comes after receiving is switched on: a device plugged in between is then seen twice, which
    // refresh() absorbs, instead of being missed.
    enumerate(now);
    return true;
}

int UdevUsbSource::descriptor() const {
    return fMonitor ? udev_monitor_get_fd(fMonitor.get()) : -1;
}

void UdevUsbSource::enumerate(double now) {
    UdevEnumeration enumeration(udev_enumerate_new(fUdev.get()));
    if (!enumeration) {
        return;
    }
    udev_enumerate_add_match_subsystem(enumeration.get(), "usb");
    udev_enumerate_add_match_property(enumeration.get(), "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(enumeration.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        refresh(udev_list_entry_get_name(entry), now);
    }
}

void UdevUsbSource::readEvents(double now) {
    while (true) {
        UdevDevice device(udev_monitor_receive_device(fMonitor.get()));
        if (!device) {
            return;
        }
        onEvent(device.get(), now);
    }
}

void UdevUsbSource::onEvent(udev_device* device, double now) {
    const char* action = udev_device_get_action(device);
    const std::string syspath = udev_device_get_syspath(device);
    const bool removed = action != nullptr && std::strcmp(action, "remove") == 0;
    if (isUsbDevice(device)) {
        if (removed) {
            forget(syspath);
        } else {
            refresh(syspath, now);
        }
        return;
    }
    // An interface or a card's node, even a removed one, changes what its USB device has, so the
    // owner is read anew.
    if (Tracked* tracked = owner(syspath)) {
        refresh(tracked->state.syspath, now);
    }
}

UdevUsbSource::Tracked* UdevUsbSource::owner(const std::string& syspath) {
    for (auto& [path, tracked] : fDevices) {
        // The slash test keeps a path ending in 1-1 from claiming one ending in 1-10.
        if (syspath.size() > path.size() && syspath.compare(0, path.size(), path) == 0 &&
            syspath[path.size()] == '/') {
            return &tracked;
        }
    }
    return nullptr;
}

void UdevUsbSource::refresh(const std::string& syspath, double now) {
    std::optional<UsbDeviceState> current = read(syspath);
    if (!current) {
        return;
    }
    // Only a new entry gets a deadline here; later events do not push it back, so a device that
    // keeps changing still settles.
    auto [it, added] = fDevices.try_emplace(syspath);
    Tracked& tracked = it->second;
    if (added) {
        tracked.settleAt = now + kSettleSeconds;
    }
    const bool differs = tracked.state != *current;
    tracked.state = std::move(*current);
    if (tracked.announced && differs && fListener.changed) {
        fListener.changed(tracked.state);
    }
    evaluate(tracked, now);
}

void UdevUsbSource::evaluate(Tracked& tracked, double now) {
    // During a reset even a probed state is held back, because it may be the one from before the
    // reset.
    if (tracked.resetting) {
        if (now < tracked.settleAt) {
            return;
        }
        tracked.resetting = false;
    }
    const bool settled = now >= tracked.settleAt;
    if (!tracked.announced && (tracked.state.isProbed() || settled)) {
        // A refusal leaves the device unannounced for the next refresh() or runDue(). Once settled
        // is true the listener has to accept: otherwise nextDeadline() would keep giving a time
        // that has passed and the caller's timer would fire again at once.
        tracked.announced = !fListener.arrived || fListener.arrived(tracked.state, settled);
    }
}

void UdevUsbSource::forget(const std::string& syspath) {
    const auto it = fDevices.find(syspath);
    if (it == fDevices.end()) {
        return;
    }
    const bool announced = it->second.announced;
    fDevices.erase(it);
    if (announced && fListener.departed) {
        fListener.departed(syspath);
    }
}

void UdevUsbSource::runDue(double now) {
    for (auto& [path, tracked] : fDevices) {
        if (!tracked.announced && now >= tracked.settleAt) {
            // A device reset without leaving comes back as udev now shows it.
            if (tracked.resetting) {
                if (auto current = read(path)) {
                    tracked.state = std::move(*current);
                }
            }
            // The time check above makes settled true here, so the device is announced even if it
            // never got probed. The listener runs inside this loop and must not cause the entry to
            // be erased.
            evaluate(tracked, now);
        }
    }
}

std::optional<double> UdevUsbSource::nextDeadline() const {
    std::optional<double> next;
    for (const auto& [path, tracked] : fDevices) {
        if (!tracked.announced && (!next || tracked.settleAt < *next)) {
            next = tracked.settleAt;
        }
    }
    return next;
}

void UdevUsbSource::expectReset(const std::string& syspath, double now) {
    const auto it = fDevices.find(syspath);
    if (it == fDevices.end()) {
        return;
    }
    // Calls no listener: the caller deals with the departure itself. Being unannounced also holds
    // back changed() until the device has arrived again.
    it->second.announced = false;
    it->second.resetting = true;
    it->second.settleAt = now + kSettleSeconds;
}

std::optional<UsbDeviceState> UdevUsbSource::state(const std::string& syspath) const {
    const auto it = fDevices.find(syspath);
    if (it == fDevices.end()) {
        return std::nullopt;
    }
    return it->second.state;
}

std::optional<UsbDeviceState> UdevUsbSource::read(const std::string& syspath) const {
    // A fresh object for each read, since libudev caches the attributes that a udev_device has
    // read.
    UdevDevice device(udev_device_new_from_syspath(fUdev.get(), syspath.c_str()));
    if (!device || !isUsbDevice(device.get())) {
        return std::nullopt;
    }
    UsbDeviceState state;
    state.syspath = syspath;
    const char* node = udev_device_get_devnode(device.get());
    state.devnode = node != nullptr ? node : "";
    state.vendor = static_cast<uint16_t>(number(device.get(), "idVendor", 16));
    state.product = static_cast<uint16_t>(number(device.get(), "idProduct", 16));
    state.bcdDevice = static_cast<uint16_t>(number(device.get(), "bcdDevice", 16));
    state.locationID = UsbLocation::locationID(static_cast<int>(number(device.get(), "busnum", 10)),
                                               attribute(device.get(), "devpath"));
    state.productName = attribute(device.get(), "product");
    state.vendorName = attribute(device.get(), "manufacturer");
    state.interfaceCount = static_cast<int>(number(device.get(), "bNumInterfaces", 10));
    UdevEnumeration children(udev_enumerate_new(fUdev.get()));
    if (children) {
        // Matches the device itself too, which the name comparison below leaves out; a child that
        // vanished since the scan comes back null and is skipped as well.
        udev_enumerate_add_match_parent(children.get(), device.get());
        udev_enumerate_scan_devices(children.get());
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(children.get())) {
            UdevDevice child(
                udev_device_new_from_syspath(fUdev.get(), udev_list_entry_get_name(entry)));
            if (child && std::strcmp(udev_list_entry_get_name(entry), syspath.c_str()) != 0) {
                take(child.get(), state);
            }
        }
    }
    return state;
}

} // namespace IOKitSim
