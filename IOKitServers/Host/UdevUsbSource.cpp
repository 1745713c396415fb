/*
 * Turns udev's view of the USB bus into arrived, changed and departed calls on a listener. open
 * starts the monitor and scans the bus; from then on readEvents is to be called when the
 * descriptor is readable and runDue when nextDeadline is reached. An event only says which device
 * to look at: refresh reads that device's sysfs tree afresh into fDevices, and evaluate decides
 * whether to offer it. beginReset and endReset bracket a reset and hold the offers back in
 * between. Nothing here locks, so the calls must not overlap.
 */
#include "UdevUsbSource.h"

#include "UsbLocation.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <syslog.h>
#include <utility>
#include <vector>

namespace IOKitServer {

namespace {

constexpr const char* kAudioDriver = "snd-usb-audio";
// The control node lies four levels below the USB device: interface, "sound", card, node.
constexpr int kChildDepth = 4;
constexpr int kReceiveBufferBytes = 128 * 1024 * 1024;

// `shortage` learns of an attribute that could not be read for want of descriptors.
std::string attribute(udev_device* device, const char* name, bool* shortage = nullptr) {
    // Null comes back both for an attribute the device lacks and for one that could not be opened;
    // only errno tells them apart, so an earlier call's value must not linger.
    errno = 0;
    const char* value = udev_device_get_sysattr_value(device, name);
    if (value == nullptr) {
        if (shortage != nullptr && (errno == EMFILE || errno == ENFILE)) {
            *shortage = true;
        }
        return {};
    }
    std::string text = value;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    // Leading blanks go too: " 4\n" becomes "4". A text of blanks alone ends up empty, like a
    // missing attribute.
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

long number(udev_device* device, const char* name, int base, bool* shortage) {
    const std::string text = attribute(device, name, shortage);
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
        ++state.boundInterfaces;
        // The first bound interface listed names the driver, but heldByAudioDriver takes in each
        // one: the audio driver on a later interface still makes isProbed() wait for a card.
        if (state.driver.empty()) {
            state.driver = driver;
        }
        state.heldByAudioDriver = state.heldByAudioDriver || std::strcmp(driver, kAudioDriver) == 0;
        return;
    }
    const char* name = udev_device_get_sysname(child);
    if (std::strcmp(subsystem, "sound") == 0 && startsWith(name, "controlC") &&
        udev_device_get_devnode(child) != nullptr) {
        state.card = std::atoi(name + std::strlen("controlC"));
    }
}

} // namespace

UdevUsbSource::UdevUsbSource(Listener listener, double settleSeconds, Receiver receiver)
    : fListener(std::move(listener)), fSettleSeconds(settleSeconds),
      fReceive(receiver ? std::move(receiver) : Receiver(udev_monitor_receive_device)) {}

Platform::ErrorOr<void> UdevUsbSource::open(double now) {
    // libudev says no more than that it failed.
    fUdev.reset(udev_new());
    if (!fUdev) {
        return Platform::Error::fromCode(0, "cannot open udev");
    }
    // "udev" selects the events sent on after udev's rules have run, not the kernel's raw ones.
    // The filters are set before receiving is enabled, so that no other subsystem's events slip
    // in.
    fMonitor.reset(udev_monitor_new_from_netlink(fUdev.get(), "udev"));
    if (!fMonitor ||
        udev_monitor_filter_add_match_subsystem_devtype(fMonitor.get(), "usb", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(fMonitor.get(), "sound", nullptr) < 0 ||
        udev_monitor_enable_receiving(fMonitor.get()) < 0) {
        return Platform::Error::fromCode(0, "cannot watch udev's events");
    }
    // As `udevadm monitor` does, so that a burst of uevents (a hub with its devices, a
    // driver loaded for many) fits; refused, the kernel's default serves, and an overflow
    // is mended by looking again.
    (void)udev_monitor_set_receive_buffer_size(fMonitor.get(), kReceiveBufferBytes);
    // Scanned only once the monitor receives: a device plugged in between would otherwise be
    // missed by both. The listener may therefore be called before open returns.
    enumerate(now, false);
    return {};
}

int UdevUsbSource::descriptor() const {
    return fMonitor ? udev_monitor_get_fd(fMonitor.get()) : -1;
}

// A scan that fails returns before anything is compared, so a failure is not mistaken for every
// device having left.
void UdevUsbSource::enumerate(double now, bool forgetOthers) {
    UdevEnumeration enumeration(udev_enumerate_new(fUdev.get()));
    if (!enumeration) {
        return;
    }
    udev_enumerate_add_match_subsystem(enumeration.get(), "usb");
    udev_enumerate_add_match_property(enumeration.get(), "DEVTYPE", "usb_device");
    if (udev_enumerate_scan_devices(enumeration.get()) < 0) {
        return;
    }
    std::vector<std::string> present;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        present.emplace_back(udev_list_entry_get_name(entry));
        refresh(present.back(), now);
    }
    if (!forgetOthers) {
        return;
    }
    // Copied out first, because forget erases from fDevices and still uses the path after its
    // entry is gone.
    std::vector<std::string> gone;
    for (const auto& [path, tracked] : fDevices) {
        if (std::find(present.begin(), present.end(), path) == present.end()) {
            gone.push_back(path);
        }
    }
    for (const auto& path : gone) {
        forget(path);
    }
}

void UdevUsbSource::readEvents(double now) {
    // A device comes with a burst of uevents (itself, its interfaces, its card): the
    // burst is read whole and each device looked at once, after its last event.
    std::vector<std::pair<std::string, bool>> steps; // device, and whether it went
    bool overflowed = false;
    while (true) {
        // An empty queue and dropped events both come back as null, told apart by errno. A second
        // ENOBUFS in one call ends the loop, since the bus is scanned again anyway.
        errno = 0;
        UdevDevice device(fReceive(fMonitor.get()));
        if (!device) {
            // The kernel dropped uevents that did not fit; those after it still come.
            if (errno == ENOBUFS && !overflowed) {
                overflowed = true;
                continue;
            }
            break;
        }
        if (auto step = stepFor(device.get())) {
            steps.push_back(std::move(*step));
        }
    }
    // Departures are carried out in order, while a refresh waits for the device's last step. For
    // add, remove, add of one path, the first add is skipped, the removal forgets the old device
    // and the last add starts a new entry with its own settle time.
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& [syspath, gone] = steps[i];
        if (gone) {
            forget(syspath);
            continue;
        }
        const bool lookedAtLater =
            std::find_if(steps.begin() + static_cast<long>(i) + 1, steps.end(),
                         [&](const auto& later) { return later.first == syspath; }) != steps.end();
        if (!lookedAtLater) {
            refresh(syspath, now);
        }
    }
    if (overflowed) {
        syslog(LOG_WARNING, "udev's events overflowed the monitor: looking at the bus again");
        enumerate(now, true);
    }
}

// Only the removal of the USB device itself counts as leaving; when an interface or a card goes,
// the device above it is read again.
std::optional<std::pair<std::string, bool>> UdevUsbSource::stepFor(udev_device* device) {
    const char* action = udev_device_get_action(device);
    const std::string syspath = udev_device_get_syspath(device);
    if (isUsbDevice(device)) {
        return std::make_pair(syspath, action != nullptr && std::strcmp(action, "remove") == 0);
    }
    if (Tracked* tracked = owner(syspath)) {
        return std::make_pair(tracked->state.syspath, false);
    }
    return std::nullopt;
}

// The slash check keeps ".../1-1" from claiming ".../1-10". An event at ".../usb1/1-2/1-2:1.0"
// lies below both "usb1" and "1-2", and the longer path, "1-2", wins. The pointer holds until that
// entry is erased, as a std::map does not move its elements.
UdevUsbSource::Tracked* UdevUsbSource::owner(const std::string& syspath) {
    Tracked* nearest = nullptr;
    size_t nearestLength = 0;
    for (auto& [path, tracked] : fDevices) {
        if (syspath.size() > path.size() && syspath.compare(0, path.size(), path) == 0 &&
            syspath[path.size()] == '/' && path.size() > nearestLength) {
            nearest = &tracked;
            nearestLength = path.size();
        }
    }
    return nearest;
}

// A read cut short by a lack of descriptors changes nothing in fDevices: the state held before
// stands, and fLookAgain gets the time of the next try.
void UdevUsbSource::refresh(const std::string& syspath, double now) {
    std::optional<UsbDeviceState> current = read(syspath);
    if (fShortOfDescriptors) {
        // Said once for as long as it lasts, not at every second's try.
        if (fLookAgain.count(syspath) == 0) {
            syslog(LOG_WARNING, "%s: too few descriptors left to read it: trying again",
                   syspath.c_str());
        }
        fLookAgain[syspath] = now + kLookAgainSeconds;
        return;
    }
    fLookAgain.erase(syspath);
    if (!current) {
        return;
    }
    auto [it, added] = fDevices.try_emplace(syspath);
    Tracked& tracked = it->second;
    // Set for a new entry only; otherwise a device that keeps sending events would push its own
    // settle time ahead of it.
    if (added) {
        tracked.settleAt = now + fSettleSeconds;
    }
    // Compared before the new state replaces the old. A refused change sets changePending, which
    // offers it again at the next refresh even if nothing differs by then.
    const bool differs = tracked.state != *current;
    tracked.state = std::move(*current);
    // Events that come while the reset still runs count too, so a device already bound again can
    // be offered as soon as endReset is called.
    tracked.seenSinceReset = tracked.reset != Reset::None;
    if (tracked.announced && tracked.reset == Reset::None && (differs || tracked.changePending) &&
        fListener.changed) {
        tracked.changePending = !fListener.changed(tracked.state);
    }
    evaluate(tracked, now);
}

// A refused offer leaves `announced` false, so a later call makes it again. Without an `arrived`
// callback the device counts as taken.
void UdevUsbSource::evaluate(Tracked& tracked, double now) {
    if (tracked.reset == Reset::Running) {
        return;
    }
    // With a settle time of 2 s and endReset at 10.0, settleAt is 12.0. A uevent at 10.4 showing
    // the device probed ends the wait there, with `settled` false; without one it lasts until
    // 12.0.
    if (tracked.reset == Reset::Returning) {
        // Until a uevent since the reset shows it, what udev shows may be the device as
        // it was before.
        if (now < tracked.settleAt && !(tracked.seenSinceReset && tracked.state.isProbed())) {
            return;
        }
        tracked.reset = Reset::None;
    }
    const bool settled = now >= tracked.settleAt;
    if (!tracked.announced && (tracked.state.isProbed() || settled)) {
        tracked.announced = !fListener.arrived || fListener.arrived(tracked.state, settled);
    }
}

// `syspath` must not refer to the map's own key, since it goes to the listener after the entry is
// erased. An untracked path is passed over without a call.
void UdevUsbSource::forget(const std::string& syspath) {
    const auto it = fDevices.find(syspath);
    if (it == fDevices.end()) {
        return;
    }
    fDevices.erase(it);
    // Also when it is not announced now: the listener may have it still (taken out for a
    // reset, or offered and not yet taken).
    if (fListener.departed) {
        fListener.departed(syspath);
    }
}

void UdevUsbSource::runDue(double now) {
    // Gathered first, because refresh erases entries from fLookAgain, which must not happen while
    // a loop walks it.
    std::vector<std::string> again;
    for (const auto& [path, at] : fLookAgain) {
        if (now >= at) {
            again.push_back(path);
        }
    }
    for (const std::string& path : again) {
        refresh(path, now);
    }
    for (auto& [path, tracked] : fDevices) {
        if (!tracked.announced && tracked.reset != Reset::Running && now >= tracked.settleAt) {
            // A device reset without leaving comes back as udev now shows it.
            if (tracked.reset == Reset::Returning) {
                if (auto current = read(path)) {
                    tracked.state = std::move(*current);
                }
            }
            evaluate(tracked, now);
        }
    }
}

// Has to pass over the same devices as runDue: one under reset may have a settle time long past,
// and counting it would wake the caller with nothing to do.
std::optional<double> UdevUsbSource::nextDeadline() const {
    std::optional<double> next;
    for (const auto& [path, at] : fLookAgain) {
        if (!next || at < *next) {
            next = at;
        }
    }
    for (const auto& [path, tracked] : fDevices) {
        if (!tracked.announced && tracked.reset != Reset::Running &&
            (!next || tracked.settleAt < *next)) {
            next = tracked.settleAt;
        }
    }
    return next;
}

void UdevUsbSource::beginReset(const std::string& syspath) {
    const auto it = fDevices.find(syspath);
    if (it != fDevices.end()) {
        it->second.reset = Reset::Running;
        it->second.seenSinceReset = false;
    }
}

// A device that left during the reset lost its entry, and if it came back its new one has
// Reset::None; either way there is nothing left to end here.
void UdevUsbSource::endReset(const std::string& syspath, double now, bool succeeded) {
    const auto it = fDevices.find(syspath);
    if (it == fDevices.end() || it->second.reset != Reset::Running) {
        return;
    }
    Tracked& tracked = it->second;
    // refresh stored what changed during the reset without reporting it, so an announced device is
    // reported now whether or not it differs.
    if (!succeeded) {
        tracked.reset = Reset::None;
        if (tracked.announced && fListener.changed) {
            tracked.changePending = !fListener.changed(tracked.state);
        }
        evaluate(tracked, now);
        return;
    }
    tracked.reset = Reset::Returning;
    // The listener gets no departed call for this; the next it hears of the device is arrived,
    // with the whole state.
    tracked.announced = false;
    tracked.changePending = false;
    tracked.settleAt = now + fSettleSeconds;
    evaluate(tracked, now);
}

std::optional<UsbDeviceState> UdevUsbSource::state(const std::string& syspath) const {
    const auto it = fDevices.find(syspath);
    if (it == fDevices.end()) {
        return std::nullopt;
    }
    return it->second.state;
}

// read starts at depth 1 with the interfaces, so the control node is met at depth 4 and a call at
// depth 5 returns at once.
void UdevUsbSource::takeChildren(const std::string& path, int depth, UsbDeviceState& state) const {
    if (depth > kChildDepth) {
        return;
    }
    // The folder is listed whole and closed before going down, so that a read holds one
    // descriptor at a time: a server short of them still sees a device's tree.
    std::vector<std::string> children;
    {
        std::error_code error;
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
             it.increment(error)) {
            // sysfs's links ("subsystem", "driver", "port") lead out of the device.
            if (!it->is_symlink(error) && it->is_directory(error)) {
                children.push_back(it->path().string());
            }
        }
        noteShortage(error.value());
    }
    for (const std::string& child : children) {
        std::error_code error;
        if (std::filesystem::exists(child + "/uevent", error)) {
            UdevDevice device(udev_device_new_from_syspath(fUdev.get(), child.c_str()));
            if (!device) {
                noteShortage(errno);
            }
            // A hub's own devices below it are theirs, not the hub's.
            if (device && isUsbDevice(device.get())) {
                continue;
            }
            if (device) {
                take(device.get(), state);
            }
        }
        takeChildren(child, depth + 1, state);
    }
}

// Only sets the flag; read clears it at its start, so one shortage anywhere in the tree marks the
// whole read.
void UdevUsbSource::noteShortage(int error) const {
    if (error == EMFILE || error == ENFILE) {
        fShortOfDescriptors = true;
    }
}

std::optional<UsbDeviceState> UdevUsbSource::read(const std::string& syspath) const {
    fShortOfDescriptors = false;
    UdevDevice device(udev_device_new_from_syspath(fUdev.get(), syspath.c_str()));
    if (!device) {
        noteShortage(errno);
    }
    if (!device || !isUsbDevice(device.get())) {
        return std::nullopt;
    }
    UsbDeviceState state;
    state.syspath = syspath;
    const char* node = udev_device_get_devnode(device.get());
    state.devnode = node != nullptr ? node : "";
    bool* shortage = &fShortOfDescriptors;
    state.vendor = static_cast<uint16_t>(number(device.get(), "idVendor", 16, shortage));
    state.product = static_cast<uint16_t>(number(device.get(), "idProduct", 16, shortage));
    state.bcdDevice = static_cast<uint16_t>(number(device.get(), "bcdDevice", 16, shortage));
    state.locationID =
        UsbLocation::locationID(static_cast<int>(number(device.get(), "busnum", 10, shortage)),
                                attribute(device.get(), "devpath", shortage));
    state.productName = attribute(device.get(), "product", shortage);
    state.vendorName = attribute(device.get(), "manufacturer", shortage);
    // A device without a configuration gives 0 here, which keeps isProbed() false and leaves it
    // waiting for its settle time.
    state.interfaceCount = static_cast<int>(number(device.get(), "bNumInterfaces", 10, shortage));
    takeChildren(syspath, 1, state);
    return state;
}

} // namespace IOKitServer
