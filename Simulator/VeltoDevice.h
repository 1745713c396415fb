#pragma once

// One physical Velto on the simulated bus: its USB identity, the driver that has it, the
// driver's state (the settings record, the messages set on its service, the call log)
// and the faults staged on it. The device outlives its registry entries: it keeps its
// id, faults and call log across re-enumerations.

#include "DeviceOptions.h"
#include "FaultSet.h"
#include "MethodCallRecord.h"
#include "Registry.h"
#include "SettingsRecord.h"

#include <IOKit/sim/PropertyValue.h>
#include <IOKit/sim/SimulatorProtocol.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace IOKitSim {

class UserClientConnection;

class VeltoDevice {
public:
    VeltoDevice(uint32_t id, DeviceOptions options, uint32_t location);

    uint32_t id() const { return fID; }
    const DeviceOptions& options() const { return fOptions; }
    void setFirmwareProperty(uint32_t value) { fOptions.firmwareProperty = value; }
    uint32_t location() const { return fLocation; }

    // The USB device's entry with the current driver's subtree below it.
    std::shared_ptr<RegistryEntry> buildTree(Registry& registry);
    // The driver's subtree alone, for a driver change on a live device.
    std::vector<std::shared_ptr<RegistryEntry>> buildDriverTree(Registry& registry);
    RegistryEntry* usbEntry() const { return fUSBEntry.get(); }
    void forgetEntries();
    // The registry entry ID of the user-client service now; 0 when there is none.
    uint64_t userClientServiceID() const { return fUserClientServiceID; }

    bool isAttached() const { return fAttached; }
    void setAttached(bool attached) { fAttached = attached; }
    DriverKind driver() const { return fDriver; }
    void setDriver(DriverKind driver) { fDriver = driver; }
    int reenumerations() const { return fReenumerations; }
    void countReenumeration() { ++fReenumerations; }

    SettingsRecord& record() { return fRecord; }
    FaultSet& faults() { return fFaults; }
    std::vector<PropertyValue>& messages() { return fMessages; }
    const std::deque<MethodCallRecord>& calls() const { return fCalls; }

    // The driver's external methods: one call with its shape, logged. A call on a
    // connection whose service has gone fails with kIOReturnNotAttached.
    int32_t callMethod(bool serviceLive, const MethodCall& call, const uint64_t* scalars,
                       const uint8_t* structure, uint64_t* scalarsOut, uint32_t& scalarOutputCount,
                       uint8_t* structureOut, uint64_t& structureOutputSize, double now);

    // Connections opened on this device's user client, live or not.
    void addConnection(UserClientConnection* connection);
    void removeConnection(UserClientConnection* connection);
    const std::vector<UserClientConnection*>& connections() const { return fConnections; }
    size_t openConnectionCount() const;

    // Exclusive USB open: the plug-in that holds the device open (0: none), and a hold by
    // another client until a time on the simulator's clock.
    uint64_t openedBy() const { return fOpenedBy; }
    void setOpenedBy(uint64_t plugin) { fOpenedBy = plugin; }
    double heldUntil() const { return fHeldUntil; }
    void holdUntil(double time) { fHeldUntil = time; }

private:
    int32_t dispatch(const MethodCall& call, const uint64_t* scalars, const uint8_t* structure,
                     uint64_t* scalarsOut, uint32_t& scalarOutputCount, uint8_t* structureOut,
                     uint64_t& structureOutputSize);
    int32_t getProperty(uint32_t id, uint64_t& value);
    std::shared_ptr<RegistryEntry> makeUserClientService(Registry& registry);
    void record(const MethodCall& call, const uint64_t* scalars, const uint8_t* structure,
                int32_t status, double now);

    uint32_t fID;
    DeviceOptions fOptions;
    uint32_t fLocation;
    DriverKind fDriver;
    bool fAttached = false;
    int fReenumerations = 0;
    SettingsRecord fRecord;
    FaultSet fFaults;
    std::vector<PropertyValue> fMessages;
    std::deque<MethodCallRecord> fCalls;
    std::shared_ptr<RegistryEntry> fUSBEntry;
    uint64_t fUserClientServiceID = 0;
    std::vector<UserClientConnection*> fConnections;
    uint64_t fOpenedBy = 0;
    double fHeldUntil = 0;
};

} // namespace IOKitSim
