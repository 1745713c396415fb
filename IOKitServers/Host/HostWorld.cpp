/*
 * Joins the USB source, the server's core and the device objects, all on the server's loop. The
 * source reports a device through arrived(), changed() and departed(), which bring its HostDevice
 * up to date and then tell the core to add, replace or remove registry entries. The device is
 * updated before its tree is built, since the tree follows its state. A reset begins in
 * reenumerateLater() and finishes in resetEnded(), and on success the core's call to reenumerate()
 * takes the device out. Two timers drive the rest: one for the source's settle deadlines, one for
 * cards that would not open.
 */
#include "HostWorld.h"

#include "IOReturnFor.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>

namespace IOKitServer {

namespace {

constexpr uint16_t kVeltoVendor = 0x0763;
constexpr uint16_t kVeltoProduct = 0x2013;

} // namespace

// The source's callbacks use fServer, which is constructed after fSource, so they must not run
// before construction ends. The settle time is read from fOptions, not from the moved parameter;
// this relies on fOptions being declared first.
HostWorld::HostWorld(Options options, const Platform::MonotonicClock& clock)
    : fOptions(std::move(options)),
      fSource(
          {[this](const UsbDeviceState& state, bool settled) { return arrived(state, settled); },
           [this](const UsbDeviceState& state) { return changed(state); },
           [this](const std::string& syspath) { departed(syspath); }},
          fOptions.settleSeconds),
      fServer(*this, clock) {}

HostWorld::~HostWorld() {
    // The cards' readers watch the server's loop, which goes with the server.
    for (auto& [syspath, device] : fDevices) {
        device->closeDriver();
    }
}

// The source is opened before its descriptor is watched, and listening comes last, so the devices
// already present are taken in before a client can connect. The settle timer is set once here
// because opening may leave devices waiting, and again after each batch of events.
Platform::ErrorOr<void> HostWorld::start(const std::string& path) {
    TRY(fSource.open(fServer.now()));
    fSourceWatch = fServer.loop().watch(fSource.descriptor(), POLLIN, [this](short) {
        fSource.readEvents(fServer.now());
        scheduleSettle();
    });
    scheduleSettle();
    return fServer.listen(path);
}

bool HostWorld::countsAsVelto(const UsbDeviceState& state) const {
    if (state.vendor == kVeltoVendor && state.product == kVeltoProduct) {
        return true;
    }
    return std::find(fOptions.countAsVelto.begin(), fOptions.countAsVelto.end(),
                     std::make_pair(state.vendor, state.product)) != fOptions.countAsVelto.end();
}

// Returns false to have the source offer the device again, true once it has been announced. A
// device put off this way already has its object and id in fDevices but is not attached, so
// changed() passes over it. One that returns after a reset finds its old object here and keeps its
// id.
bool HostWorld::arrived(const UsbDeviceState& state, bool settled) {
    auto& device = fDevices[state.syspath];
    if (!device) {
        device = std::make_shared<HostDevice>(fNextDeviceID++, state, countsAsVelto(state));
    }
    const auto updated = device->update(state, fServer.loop(), [this] { postDeviceChanges(); });
    // A card seen in sysfs before its node can be opened is looked at again with the
    // node's own uevent; only once the device has settled does it come without its driver.
    if (updated.isError() && !settled) {
        return false;
    }
    if (updated.isError()) {
        syslog(LOG_WARNING, "%s: %s", state.syspath.c_str(), updated.error().message().c_str());
        scheduleDriverRetry();
    }
    fServer.arrive(*device, device->buildTree(fServer.registry()));
    return true;
}

// Returns false when the card would not open, true when nothing is left to do. A device that is
// not attached has no entries to change and is left to arrived().
bool HostWorld::changed(const UsbDeviceState& state) {
    const auto it = fDevices.find(state.syspath);
    if (it == fDevices.end() || !it->second->isAttached()) {
        return true;
    }
    HostDevice& device = *it->second;
    // These three are taken before update(), which replaces the device's state and may open or
    // close its driver.
    const bool hadDriver = device.driver() != nullptr;
    const int cardBefore = device.state().card;
    const std::string before = device.state().driver;
    const auto updated = device.update(state, fServer.loop(), [this] { postDeviceChanges(); });
    if (updated.isError()) {
        syslog(LOG_WARNING, "%s: %s", state.syspath.c_str(), updated.error().message().c_str());
        scheduleDriverRetry();
    }
    const bool hasDriver = device.driver() != nullptr;
    // A card going from 1 to 2 with a driver on both sides arrives anew, as does one whose driver
    // has just opened. A driver that was lost, or another kernel driver's name, takes the second
    // branch, which replaces the driver's entries and leaves the device attached.
    if (hasDriver && (!hadDriver || cardBefore != state.card)) {
        // A card made anew (the audio driver loaded again, or bound late) starts as the
        // driver left the hardware: the device arrives again, for its settings.
        fServer.depart(device);
        fServer.arrive(device, device.buildTree(fServer.registry()));
    } else if (hadDriver != hasDriver || before != state.driver) {
        fServer.replaceDriver(device, device.buildDriverTree(fServer.registry()));
    }
    // A card that would not open yet is tried again with its node's own uevent.
    return !updated.isError();
}

// The core lets go of the device before its driver is closed, and the map entry goes last because
// the reference passed to depart() points into it. If the same path appears again later, it gets a
// new object and a new id.
void HostWorld::departed(const std::string& syspath) {
    const auto it = fDevices.find(syspath);
    if (it == fDevices.end()) {
        return;
    }
    fServer.depart(*it->second);
    it->second->closeDriver();
    fDevices.erase(it);
}

// Matches by address, since the core hands back the same object it was given, and also yields the
// path that keys fResets and the source.
HostDevice* HostWorld::find(const Device& device, std::string& syspath) {
    for (auto& [path, host] : fDevices) {
        if (host.get() == &device) {
            syspath = path;
            return host.get();
        }
    }
    return nullptr;
}

// Always returns true, because each path takes charge of the answer: done is called at once on a
// refusal, or kept in fResets until the reset ends.
bool HostWorld::reenumerateLater(Device& device, std::function<void(int32_t)> done) {
    std::string syspath;
    HostDevice* host = find(device, syspath);
    if (host == nullptr) {
        done(kIOReturnNoDevice);
        return true;
    }
    if (fResets.count(syspath) != 0) {
        done(kIOReturnBusy);
        return true;
    }
    // Only root re-enumerates (the core has checked), so the fallback is root's too.
    auto job = UsbResetJob::start(host->state().devnode, syspath, host->countsAsVelto());
    if (!job) {
        done(kIOReturnNoResources);
        return true;
    }
    PendingReset& pending = fResets[syspath];
    pending.done = std::move(done);
    // The watch captures its own copy of the path, as the local string is gone by the time the
    // job's descriptor becomes readable.
    pending.watch = fServer.loop().watch((*job)->descriptor(), POLLIN,
                                         [this, syspath](short) { resetEnded(syspath); });
    pending.job = job.releaseValue();
    fSource.beginReset(syspath);
    return true;
}

void HostWorld::resetEnded(const std::string& syspath) {
    const auto it = fResets.find(syspath);
    if (it == fResets.end()) {
        return;
    }
    it->second.watch.reset();
    const int32_t status = ioReturnFor(it->second.job->result(), FailedAt::UsbDevice);
    // The callback is moved out before the entry is erased, which destroys the job and the watch.
    // Erasing before the call means a new reset requested from inside done is not answered as
    // busy.
    const auto done = std::move(it->second.done);
    fResets.erase(it);
    // A failed reset is closed here, with the device still attached. A successful one is closed in
    // reenumerate(), so the source hears of the end once in either case.
    if (status != kIOReturnSuccess) {
        fSource.endReset(syspath, fServer.now(), false);
    }
    // On success the core calls reenumerate(), which takes the device out.
    done(status);
    scheduleSettle();
}

// Unlike departed(), this keeps the object in fDevices, so the device has the same id when it
// comes back.
void HostWorld::reenumerate(Device& device) {
    std::string syspath;
    if (HostDevice* host = find(device, syspath)) {
        fServer.depart(*host);
        host->closeDriver();
        fSource.endReset(syspath, fServer.now(), true);
        scheduleSettle();
    }
}

// The callback does not say which card had events, so every attached device with a driver is
// asked; those without changes give an empty list and nothing is posted for them.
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

// Has to be called after anything that may move the source's deadlines. The old timer is cancelled
// first, so an earlier deadline replaces a later one, and with no deadline left no timer remains.
void HostWorld::scheduleSettle() {
    fSettleTimer.cancel();
    const auto deadline = fSource.nextDeadline();
    if (!deadline) {
        return;
    }
    fSettleTimer = fServer.loop().addTimer(*deadline, [this] {
        fSource.runDue(fServer.now());
        scheduleSettle();
    });
}

// A retry already pending is left alone: a failure at 10.0 sets the timer for 11.0, and another at
// 10.4 does not push it back.
void HostWorld::scheduleDriverRetry() {
    if (fDriverRetryTimer.isPending()) {
        return;
    }
    fDriverRetryTimer = fServer.loop().addTimer(fServer.now() + 1, [this] { retryDrivers(); });
}

// One pass tries every attached device that should have a driver and lacks one. A single failure
// is enough to set the timer again, and the retries stop once all have opened or no longer want a
// driver.
void HostWorld::retryDrivers() {
    bool missing = false;
    for (auto& [syspath, device] : fDevices) {
        if (!device->isAttached() || !device->wantsDriver() || device->driver() != nullptr) {
            continue;
        }
        // Said once already, when it first failed.
        (void)device->update(device->state(), fServer.loop(), [this] { postDeviceChanges(); });
        if (device->driver() != nullptr) {
            // As for a card that a uevent shows: it starts as the driver left the
            // hardware, so the device arrives again, for its settings.
            fServer.depart(*device);
            fServer.arrive(*device, device->buildTree(fServer.registry()));
        } else {
            missing = true;
        }
    }
    if (missing) {
        scheduleDriverRetry();
    }
}

// Writes one line of text per device, with the record's values added when it has a driver. The
// path is appended outside the fixed buffer, so a long one is not cut.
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
        text += " path " + syspath + "\n";
    }
    return text;
}

// The device list is answered here, and just for that single word; with further arguments, or any
// other command, the request goes to fCommands.
Reply HostWorld::command(const ClientSession& session, const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == "devices") {
        return Reply::command(0, describe(), "");
    }
    return fCommands.run(session, arguments);
}

} // namespace IOKitServer
