#pragma once

// One USB device as the I/O Registry shows it. The entry owns one reference to the
// device's registry object, taken over from its creator and given back when the entry
// goes, and reads the numeric properties the USB family publishes.

#include <Foundation/Foundation.h>
#include <IOKit/IOKitLib.h>

#include <cstdint>

class OrvaneShDrVeltoUsbDeviceEntry : public NSObject {
public:
    // Takes over the caller's reference to `device`.
    static Retained<OrvaneShDrVeltoUsbDeviceEntry>
    initWithRegistryObject(io_registry_entry_t device);

    // Lent: the entry keeps its reference.
    io_registry_entry_t GetRegistryEntry() const { return fDevice; }

    // True when the property was read into `value`; otherwise `value` is left alone.
    bool GetProductId(uint32_t* value) const;
    bool GetLocationId(uint32_t* value) const;
    bool GetFirmwareVersion(uint32_t* value) const;

    // The first direct child that is an "IOAudioDevice", with a reference the caller
    // owns, or 0.
    io_service_t getUserClientService() const;

    // Reads a numeric property of `entry` as a signed 32-bit number.
    static bool readNumberProperty(io_registry_entry_t entry, const char* key, uint32_t* value);

protected:
    explicit OrvaneShDrVeltoUsbDeviceEntry(io_registry_entry_t device) : fDevice(device) {}
    ~OrvaneShDrVeltoUsbDeviceEntry() override;

private:
    const io_registry_entry_t fDevice;
};
