/*
 * Answers the Velto's external methods from a kept settings record, writing mute and volume
 * through to the card's mixer. A request enters through call(), which checks its sizes and hands
 * it to the base class's serve(); readRecord(), setProperty() and setRecord() below override the
 * base's hooks and work on fRecord. A write reaches the mixer first and the record after it, and a
 * fresh read then replaces what was asked with what the card shows. Device-side changes take the
 * other way: the event reader collects control numbers, and takeDeviceChanges() turns them into
 * entries by comparing the record before and after a read.
 */
#include "HostVeltoDriver.h"

#include "IOReturnFor.h"

#include <IOKit/IOReturn.h>

#include <syslog.h>

#include <algorithm>
#include <cstring>

namespace IOKitServer {

namespace {

constexpr uint32_t kDeviceChangeCode = 2;
// The settings the card has controls for, which may change on the device's side.
constexpr VeltoProperty kCardSettings[] = {
    VeltoProperty::OutputMute,
    VeltoProperty::OutputLeftVolume,
    VeltoProperty::OutputRightVolume,
    VeltoProperty::InputVolume,
};

int32_t deviceStatus(const Platform::ErrorOr<void>& result) {
    return ioReturnFor(result, FailedAt::DeviceControl);
}

HostVeltoDriver::Entry changeEntry(uint32_t property, uint32_t value) {
    HostVeltoDriver::Entry entry(3 * sizeof(uint32_t));
    const uint32_t words[3] = {kDeviceChangeCode, property, value};
    std::memcpy(entry.data(), words, sizeof(words));
    return entry;
}

} // namespace

HostVeltoDriver::HostVeltoDriver(std::unique_ptr<VeltoMixer> mixer, uint16_t bcdDevice)
    : fMixer(std::move(mixer)), fBcdDevice(bcdDevice) {}

Platform::ErrorOr<std::unique_ptr<HostVeltoDriver>>
HostVeltoDriver::open(int card, uint16_t bcdDevice, EventLoop& loop,
                      std::function<void()> changed) {
    // Opened before the driver is allocated: a failure returns from here.
    auto mixer = TRY(VeltoMixer::open(card));
    std::unique_ptr<HostVeltoDriver> driver(new HostVeltoDriver(std::move(mixer), bcdDevice));
    // A card that gives no events still serves every method; changes made on the device
    // side then reach clients when they read.
    auto events = AlsaEventReader::start(card, loop, std::move(changed));
    if (events) {
        driver->fEvents = events.releaseValue();
    } else {
        syslog(LOG_WARNING, "card %d: %s; its controls are read at every request", card,
               events.error().message().c_str());
    }
    // The record starts as the card is: the levels the controls show, the defaults for
    // the rest (a card that cannot be read now is read at the first request).
    driver->refresh();
    return driver;
}

// Both outputs are emptied before the size check, so a refused call leaves nothing from an earlier
// one in the caller's vectors. The check has to precede serve(), which gets bare pointers and no
// lengths.
int32_t HostVeltoDriver::call(const MethodCall& shape, const std::vector<uint64_t>& scalars,
                              const std::vector<uint8_t>& structure,
                              std::vector<uint64_t>& scalarsOut,
                              std::vector<uint8_t>& structureOut) {
    scalarsOut.clear();
    structureOut.clear();
    if (scalars.size() != shape.scalarInputCount || structure.size() != shape.structureInputSize) {
        return kIOReturnBadArgument;
    }
    VeltoMethodOutput out;
    const int32_t status = serve(shape, scalars.data(), structure.data(), out);
    scalarsOut = std::move(out.scalars);
    structureOut = std::move(out.structure);
    return status;
}

int32_t HostVeltoDriver::readRecord(SettingsRecord& record) {
    const int32_t status = refresh();
    if (status == kIOReturnSuccess) {
        record = fRecord;
    }
    return status;
}

uint64_t HostVeltoDriver::firmwareVersion() const {
    return fBcdDevice;
}

// The change is made on a copy, which checks id and value before the card is touched. The channel
// numbers given to the mixer are the record's own: 0 for input, 1 for left and 2 for right.
int32_t HostVeltoDriver::setProperty(uint32_t id, uint32_t value) {
    SettingsRecord changed = fRecord;
    if (!changed.setProperty(id, value)) {
        return kIOReturnBadArgument;
    }
    int32_t status = kIOReturnSuccess;
    switch (static_cast<VeltoProperty>(id)) {
    case VeltoProperty::OutputMute:
        status = deviceStatus(fMixer->writeMute(changed.isOutputMute() != 0));
        break;
    case VeltoProperty::OutputLeftVolume:
        status = deviceStatus(fMixer->writeVolume(1, changed.volume(1)));
        break;
    case VeltoProperty::OutputRightVolume:
        status = deviceStatus(fMixer->writeVolume(2, changed.volume(2)));
        break;
    case VeltoProperty::InputVolume:
        status = deviceStatus(fMixer->writeVolume(0, changed.volume(0)));
        break;
    default:
        break; // kept by the driver alone
    }
    // The record keeps what the device took: a failed write changes nothing.
    if (status == kIOReturnSuccess) {
        fRecord = changed;
        refreshAfterWrite();
    }
    return status;
}

// The bytes carry no length here; call() has already matched the structure's size to the method's
// shape. The whole record is applied at once, and fRecord stays as it was if that fails.
int32_t HostVeltoDriver::setRecord(const uint8_t* bytes) {
    SettingsRecord changed;
    changed.assign(bytes);
    const int32_t status = deviceStatus(fMixer->apply(changed));
    if (status == kIOReturnSuccess) {
        fRecord = changed;
        refreshAfterWrite();
    }
    return status;
}

// Freshness needs both parts: a good last read, and a reader still running to report later
// changes. If the reader ends, hasEvents() turns false and the card is read at each call even with
// fFresh set. A failed read clears the flag, so the next call tries again.
int32_t HostVeltoDriver::refresh() {
    if (fFresh && hasEvents()) {
        return kIOReturnSuccess;
    }
    const int32_t status = deviceStatus(fMixer->read(fRecord));
    fFresh = status == kIOReturnSuccess;
    return status;
}

// The result of the read is dropped on purpose: the write itself succeeded, and a failed read
// leaves fFresh false for the next request to repair.
void HostVeltoDriver::refreshAfterWrite() {
    fFresh = false;
    refresh();
}

std::vector<HostVeltoDriver::Entry> HostVeltoDriver::takeDeviceChanges() {
    std::vector<Entry> entries;
    if (!fEvents) {
        return entries;
    }
    // The events are taken even when none of them concerns a control in use, so they are not
    // looked at again on the next call.
    const auto numids = fEvents->take();
    if (!std::any_of(numids.begin(), numids.end(),
                     [this](unsigned int numid) { return fMixer->usesControl(numid); })) {
        return entries;
    }
    // The old values must be copied first, because refresh() overwrites fRecord. Clearing fFresh
    // forces a real read, without which both sides of the comparison would be the same.
    const SettingsRecord before = fRecord;
    fFresh = false;
    if (refresh() != kIOReturnSuccess) {
        return entries;
    }
    for (const VeltoProperty setting : kCardSettings) {
        const uint32_t property = number(setting);
        const auto now = fRecord.property(property);
        // Comparing values rather than trusting events keeps a client's own write from being
        // posted back: its read after the write already put the new value in fRecord. A mute going
        // from 0 to 1 gives one entry with the words 2, the property's id and 1.
        if (now != before.property(property)) {
            entries.push_back(changeEntry(property, *now));
        }
    }
    return entries;
}

} // namespace IOKitServer
