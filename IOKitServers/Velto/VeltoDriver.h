#pragma once

// The Velto driver's external methods as both worlds serve them: a call is checked against
// its selector's shape (VeltoMethodShape) and handed to the method of its name, which
// each world's driver implements over its own device (the simulated record, or the card's
// ALSA controls). What a method answers is the same in both worlds: the GetData record
// around the settings, the one message that succeeds, nothing out of a call that failed.

#include "SettingsRecord.h"
#include "VeltoDriverInterface.h"

#include <IOKit/IOReturn.h>
#include <IOKit/protocol/ServerProtocol.h>

#include <cstdint>
#include <vector>

namespace IOKitServer {

// What a method answers: as many scalars and bytes as its shape gives out; none when it
// failed.
struct VeltoMethodOutput {
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> structure;
};

class VeltoDriver {
public:
    virtual ~VeltoDriver() = default;

    // One external method: `scalars` and `structure` hold what `call` says it sends. An
    // IOReturn: unsupported for a selector the driver does not have (or SetData::), a bad
    // argument for a call not in its selector's shape, else the method's own.
    int32_t serve(const MethodCall& call, const uint64_t* scalars, const uint8_t* structure,
                  VeltoMethodOutput& out);

protected:
    // A call in its method's shape, before the method runs: the status it fails with.
    virtual int32_t admitCall() { return kIOReturnSuccess; }
    virtual int32_t open() { return kIOReturnSuccess; }
    // A read of property `id`, before the driver looks at the device: the status it fails
    // with.
    virtual int32_t admitPropertyRead(uint32_t id) {
        (void)id;
        return kIOReturnSuccess;
    }
    // Property 1, the version the device reports.
    virtual uint64_t firmwareVersion() const = 0;
    // A single-setting property (VeltoProperty); a bad argument for an identifier that is
    // none.
    virtual int32_t setProperty(uint32_t id, uint32_t value) = 0;
    // The settings record as the device has it now.
    virtual int32_t readRecord(SettingsRecord& record) = 0;
    // The whole record, SettingsRecord::kSize bytes.
    virtual int32_t setRecord(const uint8_t* bytes) = 0;

private:
    int32_t run(VeltoSelector selector, const uint64_t* scalars, const uint8_t* structure,
                VeltoMethodOutput& out);
    // A property as a 32-bit word, the settings' from the record as the device has it.
    int32_t getProperty(uint32_t id, uint64_t& value);
    int32_t getData(uint32_t header, VeltoMethodOutput& out);
};

} // namespace IOKitServer
