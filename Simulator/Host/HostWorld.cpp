/*
 * Joins the USB devices that udev reports to the simulator's server. The source's callbacks
 * create, update and drop one HostDevice per syspath and tell the server to add a device, swap its
 * driver's tree or remove it. Two one-shot timers on the server's loop move things on without new
 * events: one for the source's next deadline, one that tries missing drivers again after a second.
 * The source has no timer of its own, so whatever can change its deadlines is followed by
 * scheduleSettle().
 */
#include "HostWorld.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>

namespace IOKitSim {

namespace {

constexpr uint16_t kVeltoVendor = 0x0763;
constexpr uint16_t kVeltoProduct = 0x2013;

} // namespace

HostWorld::HostWorld(Options options)
    : fOptions(std::move(options)),
      fSource(
          {[this](const UsbDeviceState& state, bool settled) { return arrived(state, settled); },
           [this](const UsbDeviceState& state) { changed(state); },
           [this](const std::string& syspath) { departed(syspath); }}),
      fServer(*this) {}

HostWorld::~HostWorld() {
    // The cards' readers watch the server's loop, which goes with the server.
    for (auto& [syspath, device] : fDevices) {
        device->closeDriver();
    }
}

// Opening the source already reports the devices that are present and probed, so arrived() can run
// in here and fill the server before listen() is called.
bool HostWorld::start(const std::string& path, std::string& error) {
    if (!fSource.open(fServer.now(), error)) {
        return false;
    }
    fServer.loop().watch(fSource.descriptor(), POLLIN, [this](short) {
        fSource.readEvents(fServer.now());
        scheduleSettle();
    });
    // Devices found while opening but not yet probed wait for a deadline; without this timer they
    // would wait for the next uevent.
    scheduleSettle();
    return fServer.listen(path, error);
}

bool HostWorld::countsAsVelto(const UsbDeviceState& state) const {
    if (state.vendor == kVeltoVendor && state.product == kVeltoProduct) {
        return true;
    }
    return std::find(fOptions.countAsVelto.begin(), fOptions.countAsVelto.end(),
                     std::make_pair(state.vendor, state.product)) != fOptions.countAsVelto.end();
}

bool HostWorld::arrived(const UsbDeviceState& state, bool settled) {
    // The entry outlives a refused attempt and a reenumerate(), so the next arrival of the same
    // syspath reuses the object and its id.
    auto& device = fDevices[state.syspath];
    if (!device) {
        device = std::make_shared<HostDevice>(fNextDeviceID++, state, countsAsVelto(state));
    }
    std::string error;
    device->update(
        state, fServer.loop(), [this] { postDeviceChanges(); }, error);
    // A card seen in sysfs before its node can be opened is looked at again with the
    // node's own uevent; only once the device has settled does it come without its driver.
    if (!error.empty() && !settled) {
        // False leaves the device unannounced in the source, which then calls again at a later
        // event or at the deadline.
        return false;
    }
    if (!error.empty()) {
        syslog(LOG_WARNING, "%s: %s", state.syspath.c_str(), error.c_str());
        scheduleDriverRetry();
    }
    fServer.arrive(*device, device->buildTree(fServer.registry()));
    return true;
}

void HostWorld::changed(const UsbDeviceState& state) {
    const auto it = fDevices.find(state.syspath);
    if (it == fDevices.end() || !it->second->isAttached()) {
        return;
    }
    HostDevice& device = *it->second;
    const bool hadDriver = device.driver() != nullptr;
    const std::string before = device.state().driver;
    std::string error;
    device.update(
        state, fServer.loop(), [this] { postDeviceChanges(); }, error);
    if (!error.empty()) {
        syslog(LOG_WARNING, "%s: %s", state.syspath.c_str(), error.c_str());
        scheduleDriverRetry();
    }
    // Either difference is enough: a kernel driver going from empty to snd-usb-audio replaces the
    // tree even if no driver object could be opened, while a changed product name alone leaves it.
    if (hadDriver != (device.driver() != nullptr) || before != state.driver) {
        fServer.replaceDriver(device, device.buildDriverTree(fServer.registry()));
    }
}

void HostWorld::departed(const std::string& syspath) {
    const auto it = fDevices.find(syspath);
    if (it == fDevices.end()) {
        return;
    }
    fServer.depart(*it->second);
    it->second->closeDriver();
    fDevices.erase(it);
}

// Matches by address and plays the unplugging half only: the entry stays in the map, and the
// source is told to announce the same syspath again after its settle time.
void HostWorld::reenumerate(Device& device) {
    for (auto& [syspath, host] : fDevices) {
        if (host.get() == &device) {
            fServer.depart(*host);
            host->closeDriver();
            fSource.expectReset(syspath, fServer.now());
            scheduleSettle();
            return;
        }
    }
}

void HostWorld::postDeviceChanges() {
    for (auto& [syspath, device] : fDevices) {
        if (device->driver() == nullptr || !device->isAttached()) {
            continue;
        }
        const auto entries = device->driver()->takeDeviceChanges();
        if (!entries.empty()) {
            fServer.post(*device, entries);
        }
    }
}

void HostWorld::scheduleSettle() {
    if (fSettleTimer != 0) {
        fServer.loop().cancelTimer(fSettleTimer);
        fSettleTimer = 0;
    }
    const auto deadline = fSource.nextDeadline();
    if (!deadline) {
        return;
    }
    // With deadlines at 5.0 and 5.4 the timer is set for 5.0; once runDue() has announced the
    // first device, the call below sets it for 5.4.
    fSettleTimer = fServer.loop().addTimer(*deadline, [this] {
        fSettleTimer = 0;
        fSource.runDue(fServer.now());
        scheduleSettle();
    });
}

void HostWorld::scheduleDriverRetry() {
    // A pending retry is kept, so devices that fail together share one round and a new failure
    // does not put it off.
    if (fDriverRetryTimer != 0) {
        return;
    }
    fDriverRetryTimer = fServer.loop().addTimer(fServer.now() + 1, [this] {
        // Must come before retryDrivers(), whose own scheduleDriverRetry() would otherwise return
        // early and end the retries.
        fDriverRetryTimer = 0;
        retryDrivers();
    });
}

void HostWorld::retryDrivers() {
    bool missing = false;
    for (auto& [syspath, device] : fDevices) {
        if (!device->isAttached() || !device->wantsDriver() || device->driver() != nullptr) {
            continue;
        }
        std::string error;
        device->update(
            device->state(), fServer.loop(), [this] { postDeviceChanges(); }, error);
        if (device->driver() != nullptr) {
            fServer.replaceDriver(*device, device->buildDriverTree(fServer.registry()));
        } else {
            missing = true; // said once already, when it first failed
        }
    }
    if (missing) {
        scheduleDriverRetry();
    }
}

std::string HostWorld::describe() const {
    std::string text;
    for (const auto& [syspath, device] : fDevices) {
        const UsbDeviceState& s = device->state();
        char line[256];
        std::snprintf(line, sizeof(line),
                      "id %u vendor 0x%04x product 0x%04x firmware 0x%04x location 0x%08x "
                      "attached %d driver %s card %d velto %d",
                      device->id(), s.vendor, s.product, s.bcdDevice, s.locationID,
                      device->isAttached() ? 1 : 0, s.driver.empty() ? "none" : s.driver.c_str(),
                      s.card, device->countsAsVelto() ? 1 : 0);
        text += line;
        if (const HostVeltoDriver* driver = device->driver()) {
            const SettingsRecord& r = driver->record();
            std::snprintf(line, sizeof(line), " record %d %d %d %u %u %u %u", r.volume(0),
                          r.volume(1), r.volume(2), r.isOutputMute(), r.isOutputLinked(),
                          r.bitDepth(), r.isFixedOnLoad());
            text += line;
        }
        // The path is appended as a string because snprintf() cuts what does not fit into the 256
        // bytes.
        text += " path " + syspath + "\n";
    }
    return text;
}

Reply HostWorld::command(const ClientSession& session, const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == "devices") {
        return Reply::command(0, describe(), "");
    }
    return fCommands.run(session, arguments);
}

} // namespace IOKitSim
