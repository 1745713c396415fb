#pragma once

// The Velto's configuration driver, the service below the USB device whose "IOClass"
// is the user-client class. It is sent messages as property dictionaries set on its
// registry entry, and the device's firmware version is read from the USB device.

#include "Shared/OrvaneShDrVeltoUsbDeviceEntry.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>
#include <IOKit/IOKitLib.h>

#include <cstdint>

class OrvaneUsbVeltoConfigurableDevice : public NSObject {
public:
    // None without a device entry; otherwise the object holds a reference to it.
    static Retained<OrvaneUsbVeltoConfigurableDevice>
    initWithDeviceEntry(OrvaneShDrVeltoUsbDeviceEntry* device);

    // True when "bcdDevice" was read into `value`; otherwise `value` is left alone.
    bool GetFirmwareVersion(uint32_t* value) const;
    // The first descendant whose "IOClass" is the user-client class, with a reference
    // the caller owns, or 0.
    io_registry_entry_t FindConfigurationDriver() const;
    // A new message holding "MessageId", for the caller to release; null on failure.
    CFMutableDictionaryRef CreateBaseMessage(uint32_t messageId) const;
    // True when the configuration driver accepted the message. The driver is looked for
    // at the first call and kept.
    bool SendMessage(CFDictionaryRef message);

protected:
    explicit OrvaneUsbVeltoConfigurableDevice(OrvaneShDrVeltoUsbDeviceEntry* device);
    ~OrvaneUsbVeltoConfigurableDevice() override;

private:
    Retained<OrvaneShDrVeltoUsbDeviceEntry> fDevice;
    io_registry_entry_t fConfigurationDriverRegistryEntry = 0;
};
