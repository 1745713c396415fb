#pragma once

// One physical Velto on the simulated bus: its USB identity, the driver that has it, the
// driver's state (the settings record, the messages set on its service, the call log)
// and the faults staged on it. The device outlives its registry entries: it keeps its
// id, faults and call log across re-enumerations.

#include "Device.h"
#include "DeviceOptions.h"
#include "FaultSet.h"
#include "MethodCallRecord.h"
#include "Registry.h"
#include "SettingsRecord.h"
#include "VeltoDriver.h"

#include <IOKit/protocol/PropertyValue.h>
#include <IOKit/protocol/ServerProtocol.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace IOKitServer {

class VeltoDevice final : public Device, private VeltoDriver {
public:
    VeltoDevice(uint32_t id, DeviceOptions options, uint32_t location);

    const DeviceOptions& options() const { return fOptions; }
    void setFirmwareProperty(uint32_t value) { fOptions.firmwareProperty = value; }
    uint32_t location() const { return fLocation; }

    // The USB device's entry with the current driver's subtree below it.
    std::shared_ptr<RegistryEntry> buildTree(Registry& registry);
    // The driver's subtree alone, for a driver change on a live device.
    std::vector<std::shared_ptr<RegistryEntry>> buildDriverTree(Registry& registry);

    DriverKind driver() const { return fDriver; }
    void setDriver(DriverKind driver) { fDriver = driver; }
    int reenumerations() const { return fReenumerations; }
    void countReenumeration() { ++fReenumerations; }

    SettingsRecord& record() { return fRecord; }
    FaultSet& faults() { return fFaults; }
    std::vector<PropertyValue>& messages() { return fMessages; }
    // The latest calls, oldest first.
    const std::deque<MethodCallRecord>& calls() const { return fCalls; }
    // All the calls of `selector` that succeeded since the device was attached.
    size_t successfulCalls(uint32_t selector) const {
        const auto it = fSuccessfulCalls.find(selector);
        return it == fSuccessfulCalls.end() ? 0 : it->second;
    }

    // The driver's external methods: one call with its shape, logged. A call on a
    // connection whose service has gone fails with kIOReturnNotAttached.
    int32_t callMethod(bool serviceLive, const MethodCall& call, const uint64_t* scalars,
                       const uint8_t* structure, uint64_t* scalarsOut, uint32_t& scalarOutputCount,
                       uint8_t* structureOut, uint64_t& structureOutputSize, double now);

    // A hold on the USB device by another client until a time on the simulator's clock.
    double heldUntil() const { return fHeldUntil; }
    void holdUntil(double time) { fHeldUntil = time; }

    // The staged faults, as the core's requests meet them, and the hold.
    int32_t refusal(Op request, double now) override;
    ExternalMethodResult callExternalMethod(const ExternalMethodCall& call) override;
    // Kept as the service's messages, for the command line to show.
    int32_t setProperties(const PropertyValue& properties) override;
    size_t dataQueueSize() const override { return fOptions.queueSize; }

private:
    // The driver's methods over the record, with the faults staged on them.
    int32_t admitCall() override;
    int32_t open() override;
    int32_t admitPropertyRead(uint32_t id) override;
    uint64_t firmwareVersion() const override;
    int32_t setProperty(uint32_t id, uint32_t value) override;
    int32_t readRecord(SettingsRecord& record) override;
    int32_t setRecord(const uint8_t* bytes) override;
    std::shared_ptr<RegistryEntry> makeUserClientService(Registry& registry);
    void record(const MethodCall& call, const uint64_t* scalars, const uint8_t* structure,
                int32_t status, double now);

    DeviceOptions fOptions;
    uint32_t fLocation;
    DriverKind fDriver;
    int fReenumerations = 0;
    SettingsRecord fRecord;
    FaultSet fFaults;
    std::vector<PropertyValue> fMessages;
    std::deque<MethodCallRecord> fCalls;
    std::map<uint32_t, size_t> fSuccessfulCalls;
    double fHeldUntil = 0;
};

} // namespace IOKitServer
