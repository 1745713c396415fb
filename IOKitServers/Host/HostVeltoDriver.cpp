#include "HostVeltoDriver.h"

#include "IOReturnFor.h"
#include "VeltoMethodShape.h"

#include <IOKit/IOReturn.h>

#include <syslog.h>

#include <algorithm>
#include <cstring>

namespace IOKitServer {

namespace {

constexpr size_t kUcMsgDataSize = VeltoMethodShape::kUcMsgDataSize;
constexpr uint32_t kDeviceChangeCode = 2;
constexpr uint32_t kSettingProperties[] = {1003, 1004, 1005, 1006};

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

int32_t HostVeltoDriver::call(const MethodCall& shape, const std::vector<uint64_t>& scalars,
                              const std::vector<uint8_t>& structure,
                              std::vector<uint64_t>& scalarsOut,
                              std::vector<uint8_t>& structureOut) {
    scalarsOut.clear();
    structureOut.clear();
    const VeltoMethodShape* known = VeltoMethodShape::of(shape.selector);
    if (known == nullptr || VeltoMethodShape::isRecordShapedSetData(shape)) {
        return kIOReturnUnsupported;
    }
    if (!known->fits(shape) || scalars.size() != shape.scalarInputCount ||
        structure.size() != shape.structureInputSize) {
        return kIOReturnBadArgument;
    }
    const uint32_t selector = shape.selector;
    switch (selector) {
    case 0:
    case 1:
        return kIOReturnSuccess;
    case 2: {
        uint64_t value = 0;
        const int32_t status = getProperty(static_cast<uint32_t>(scalars[0]), value);
        if (status == kIOReturnSuccess) {
            scalarsOut.push_back(value);
        }
        return status;
    }
    case 3:
        return setProperty(static_cast<uint32_t>(scalars[0]), static_cast<uint32_t>(scalars[1]));
    case 4: {
        // UcMsgData: the header word echoes the request, then the record's bytes.
        if (const int32_t status = refresh(); status != kIOReturnSuccess) {
            return status;
        }
        structureOut.assign(kUcMsgDataSize, 0);
        const auto word = static_cast<uint32_t>(scalars[0]);
        std::memcpy(structureOut.data(), &word, sizeof(word));
        std::memcpy(structureOut.data() + 8, fRecord.bytes(), SettingsRecord::kSize);
        return kIOReturnSuccess;
    }
    case 6:
        return static_cast<uint32_t>(scalars[0]) == 12 ? kIOReturnSuccess : kIOReturnUnsupported;
    case 1001: {
        const int32_t status = refresh();
        if (status == kIOReturnSuccess) {
            structureOut.assign(fRecord.bytes(), fRecord.bytes() + SettingsRecord::kSize);
        }
        return status;
    }
    case 1002:
        return setRecord(structure.data());
    default:
        return kIOReturnUnsupported;
    }
}

int32_t HostVeltoDriver::getProperty(uint32_t id, uint64_t& value) {
    if (id == 1) {
        value = fBcdDevice;
        return kIOReturnSuccess;
    }
    if (const int32_t status = refresh(); status != kIOReturnSuccess) {
        return status;
    }
    const auto setting = fRecord.property(id);
    if (!setting) {
        return kIOReturnBadArgument;
    }
    value = *setting;
    return kIOReturnSuccess;
}

int32_t HostVeltoDriver::setProperty(uint32_t id, uint32_t value) {
    SettingsRecord changed = fRecord;
    if (!changed.setProperty(id, value)) {
        return kIOReturnBadArgument;
    }
    int32_t status = kIOReturnSuccess;
    switch (id) {
    case 1003:
        status = deviceStatus(fMixer->writeMute(changed.isOutputMute() != 0));
        break;
    case 1004:
        status = deviceStatus(fMixer->writeVolume(1, changed.volume(1)));
        break;
    case 1005:
        status = deviceStatus(fMixer->writeVolume(2, changed.volume(2)));
        break;
    case 1006:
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

int32_t HostVeltoDriver::refresh() {
    if (fFresh && hasEvents()) {
        return kIOReturnSuccess;
    }
    const int32_t status = deviceStatus(fMixer->read(fRecord));
    fFresh = status == kIOReturnSuccess;
    return status;
}

void HostVeltoDriver::refreshAfterWrite() {
    fFresh = false;
    refresh();
}

std::vector<HostVeltoDriver::Entry> HostVeltoDriver::takeDeviceChanges() {
    std::vector<Entry> entries;
    if (!fEvents) {
        return entries;
    }
    const auto numids = fEvents->take();
    if (!std::any_of(numids.begin(), numids.end(),
                     [this](unsigned int numid) { return fMixer->usesControl(numid); })) {
        return entries;
    }
    const SettingsRecord before = fRecord;
    fFresh = false;
    if (refresh() != kIOReturnSuccess) {
        return entries;
    }
    for (uint32_t property : kSettingProperties) {
        const auto now = fRecord.property(property);
        if (now != before.property(property)) {
            entries.push_back(changeEntry(property, *now));
        }
    }
    return entries;
}

} // namespace IOKitServer
