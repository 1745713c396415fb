/*
 * Simulates one unit at two levels: the registry entries that describe it and the method calls
 * made to its driver. buildTree describes the USB device and hangs the current driver's subtree
 * below it, which buildDriverTree can also produce alone. A call enters through
 * callExternalMethod, goes through callMethod to the inherited serve, and comes back here through
 * the private overrides, which use the settings record or answer with a staged fault. callMethod
 * then logs the outcome, whether or not the call succeeded.
 */
#include "VeltoDevice.h"

#include <IOKit/IOReturn.h>

#include <algorithm>
#include <cstring>

namespace IOKitServer {

namespace {

// The log is a ring of the latest calls: enough for every test and for a person reading
// it, and bounded whoever calls (the counts of successful calls are kept apart).
constexpr size_t kMaxLoggedCalls = 1024;
// The messages set on the service that are kept to be shown.
constexpr size_t kMaxKeptMessages = 64;

PropertyValue number32(uint32_t value) {
    return PropertyValue::number(value, 4);
}

} // namespace

// The driver kind is read from the stored fOptions, as the parameter has been moved from by then;
// this needs fOptions to stay declared before fDriver.
VeltoDevice::VeltoDevice(uint32_t id, DeviceOptions options, uint32_t location)
    : Device(id), fOptions(std::move(options)), fLocation(location), fDriver(fOptions.driver) {}

std::shared_ptr<RegistryEntry> VeltoDevice::buildTree(Registry& registry) {
    auto usb =
        registry.makeEntry(RegistryEntry::Role::USBDevice,
                           {"IOUSBDevice", "IOUSBNub", "IOService", "IORegistryEntry"}, this);
    PropertyValue& p = usb->properties();
    // Only the four identity keys are looked up in the omit list, so the options can describe a
    // device without, say, idVendor; the two names and sim-device-id are set regardless.
    const auto omitted = [this](const char* key) {
        return std::find(fOptions.omit.begin(), fOptions.omit.end(), key) != fOptions.omit.end();
    };
    p.set("IOClass", PropertyValue::string("IOUSBDevice"));
    if (!omitted("idVendor")) {
        p.set("idVendor", PropertyValue::number(fOptions.vendor, 2));
    }
    if (!omitted("idProduct")) {
        p.set("idProduct", PropertyValue::number(fOptions.product, 2));
    }
    if (!omitted("bcdDevice")) {
        p.set("bcdDevice", PropertyValue::number(fOptions.firmware, 2));
    }
    if (!omitted("locationID")) {
        p.set("locationID", number32(fLocation));
    }
    p.set("USB Product Name", PropertyValue::string("Velto"));
    p.set("USB Vendor Name", PropertyValue::string("Orvane"));
    p.set("sim-device-id", number32(id()));
    for (const auto& child : buildDriverTree(registry)) {
        usb->addChild(child);
    }
    return usb;
}

std::shared_ptr<RegistryEntry> VeltoDevice::makeUserClientService(Registry& registry) {
    auto service = registry.makeEntry(
        RegistryEntry::Role::UserClientService,
        {"OrvaneUsbVeltoUserClientDevice", "IOService", "IORegistryEntry"}, this);
    service->properties().set("IOClass", PropertyValue::string(fOptions.ioClass));
    return service;
}

// Picks the entries by driver kind and returns the top ones for the caller to attach. Primary
// gives a service with the nub below it, plus audio; Generic gives the class driver plus audio;
// None gives an interface if a driver type is configured, otherwise an empty list.
std::vector<std::shared_ptr<RegistryEntry>> VeltoDevice::buildDriverTree(Registry& registry) {
    std::vector<std::shared_ptr<RegistryEntry>> tree;
    std::shared_ptr<RegistryEntry> typeCarrier;
    std::string driverType;
    switch (fDriver) {
    case DriverKind::Primary: {
        auto service = makeUserClientService(registry);
        auto engine =
            registry.makeEntry(RegistryEntry::Role::ClassDriver,
                               {"OrvaneUsbVeltoDriverNub", "IOService", "IORegistryEntry"}, this);
        engine->properties().set("IOClass", PropertyValue::string("OrvaneUsbVeltoDriverNub"));
        service->addChild(engine);
        typeCarrier = engine;
        driverType = "Primary";
        tree.push_back(service);
        break;
    }
    case DriverKind::Generic: {
        auto generic =
            registry.makeEntry(RegistryEntry::Role::ClassDriver,
                               {"AppleUSBAudioDevice", "IOService", "IORegistryEntry"}, this);
        generic->properties().set("IOClass", PropertyValue::string("AppleUSBAudioDevice"));
        typeCarrier = generic;
        driverType = "Generic";
        tree.push_back(generic);
        break;
    }
    case DriverKind::None:
        if (fOptions.driverType) {
            auto nub = registry.makeEntry(
                RegistryEntry::Role::Interface,
                {"IOUSBInterface", "IOUSBNub", "IOService", "IORegistryEntry"}, this);
            nub->properties().set("IOClass", PropertyValue::string("IOUSBInterface"));
            typeCarrier = nub;
            tree.push_back(nub);
        }
        break;
    }
    // The entry is shared with the tree, so a property set after push_back still shows there. A
    // configured driverType replaces the kind's own name; for None it is certain to be set, since
    // typeCarrier exists only then.
    if (typeCarrier) {
        typeCarrier->properties().set(
            "OrvaneDriverType", PropertyValue::string(fOptions.driverType.value_or(driverType)));
    }
    if (fDriver != DriverKind::None) {
        auto audio = registry.makeEntry(
            RegistryEntry::Role::AudioDevice,
            {"OrvaneUsbVeltoAudioDevice", "IOAudioDevice", "IOService", "IORegistryEntry"}, this);
        audio->properties().set("IOClass", PropertyValue::string("OrvaneUsbVeltoAudioDevice"));
        // Puts the audio entry one level deeper, below an interface, instead of directly among the
        // returned entries.
        if (fOptions.audioGrandchild) {
            auto interface = registry.makeEntry(
                RegistryEntry::Role::Interface,
                {"IOUSBInterface", "IOUSBNub", "IOService", "IORegistryEntry"}, this);
            interface->properties().set("IOClass", PropertyValue::string("IOUSBInterface"));
            interface->addChild(audio);
            tree.push_back(interface);
        } else {
            tree.push_back(audio);
        }
    }
    return tree;
}

// structureOutputSize works both ways: capacity on entry, bytes written on return. With room for
// 100 bytes, a GetData answer sets it to 72; after a failure both output counts are 0.
int32_t VeltoDevice::callMethod(bool serviceLive, const MethodCall& call, const uint64_t* scalars,
                                const uint8_t* structure, uint64_t* scalarsOut,
                                uint32_t& scalarOutputCount, uint8_t* structureOut,
                                uint64_t& structureOutputSize, double now) {
    scalarOutputCount = 0;
    const uint64_t structureCapacity = structureOutputSize;
    structureOutputSize = 0;
    int32_t status = kIOReturnNotAttached;
    if (serviceLive) {
        VeltoMethodOutput out;
        status = serve(call, scalars, structure, out);
        scalarOutputCount = static_cast<uint32_t>(out.scalars.size());
        std::copy(out.scalars.begin(), out.scalars.end(), scalarsOut);
        structureOutputSize = std::min<uint64_t>(out.structure.size(), structureCapacity);
        if (structureOutputSize != 0) {
            std::memcpy(structureOut, out.structure.data(), structureOutputSize);
        }
    }
    // Runs for a dead service too, so the log also shows calls that ended in kIOReturnNotAttached.
    record(call, scalars, structure, status, now);
    return status;
}

int32_t VeltoDevice::admitCall() {
    return fFaults.take("call-method") ? kIOReturnError : kIOReturnSuccess;
}

int32_t VeltoDevice::open() {
    return fFaults.take("refuse-open") ? kIOReturnExclusiveAccess : kIOReturnSuccess;
}

int32_t VeltoDevice::admitPropertyRead(uint32_t id) {
    return fFaults.has("get-property", id) ? kIOReturnError : kIOReturnSuccess;
}

// May differ from the registry: bcdDevice is built from fOptions.firmware alone, while
// firmwareProperty, when set, overrides only this answer.
uint64_t VeltoDevice::firmwareVersion() const {
    return fOptions.firmwareProperty.value_or(fOptions.firmware);
}

int32_t VeltoDevice::setProperty(uint32_t id, uint32_t value) {
    return fRecord.setProperty(id, value) ? kIOReturnSuccess : kIOReturnBadArgument;
}

int32_t VeltoDevice::readRecord(SettingsRecord& record) {
    record = fRecord;
    return kIOReturnSuccess;
}

// Copies exactly SettingsRecord::kSize bytes; serve has already refused a call whose structure
// input has another length.
int32_t VeltoDevice::setRecord(const uint8_t* bytes) {
    fRecord.assign(bytes);
    return kIOReturnSuccess;
}

void VeltoDevice::record(const MethodCall& call, const uint64_t* scalars, const uint8_t* structure,
                         int32_t status, double now) {
    MethodCallRecord entry;
    entry.selector = call.selector;
    entry.scalars.assign(scalars, scalars + call.scalarInputCount);
    entry.structureSize = call.structureInputSize;
    // Keeps a prefix only: 4096 bytes of input leave 128 here, while structureSize still says
    // 4096.
    entry.structure.assign(structure,
                           structure + std::min<uint64_t>(call.structureInputSize,
                                                          MethodCallRecord::kKeptStructureBytes));
    entry.status = status;
    entry.time = now;
    if (status == kIOReturnSuccess) {
        ++fSuccessfulCalls[call.selector];
    }
    if (fCalls.size() >= kMaxLoggedCalls) {
        fCalls.pop_front();
    }
    fCalls.push_back(std::move(entry));
}

// A staged fault wins over the hold, and the hold concerns USBDeviceOpen alone. It ends exactly at
// its time: held until 5.0, an open at 4.9 is refused and one at 5.0 passes.
int32_t VeltoDevice::refusal(Op request, double now) {
    if (const auto staged = fFaults.refusal(request)) {
        return *staged;
    }
    if (request == Op::USBDeviceOpen && now < fHeldUntil) {
        return kIOReturnExclusiveAccess;
    }
    return kIOReturnSuccess;
}

ExternalMethodResult VeltoDevice::callExternalMethod(const ExternalMethodCall& call) {
    ExternalMethodResult result;
    // The capacity is a figure from the call, so the allocation is capped at kMaxStructureSize.
    // callMethod gets the buffer's real size as its limit, while the shape check still sees the
    // capacity as declared.
    result.structure.resize(
        std::min<uint64_t>(call.shape.structureOutputCapacity, kMaxStructureSize));
    uint64_t structureSize = result.structure.size();
    result.status =
        callMethod(call.serviceLive, call.shape, call.scalars, call.structure, result.scalars,
                   result.scalarCount, result.structure.data(), structureSize, call.now);
    // Cuts the buffer to the bytes actually written, which is none after a failure.
    result.structure.resize(structureSize);
    return result;
}

int32_t VeltoDevice::setProperties(const PropertyValue& properties) {
    // A refused set leaves no message behind; otherwise, once 64 are kept, the oldest makes room
    // for the new one.
    if (fFaults.take("set-properties")) {
        return kIOReturnNotPermitted;
    }
    if (fMessages.size() >= kMaxKeptMessages) {
        fMessages.erase(fMessages.begin());
    }
    fMessages.push_back(properties);
    return kIOReturnSuccess;
}

} // namespace IOKitServer
