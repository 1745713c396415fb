#pragma once

// The daemon's one working object. When a Velto arrives under the primary driver it
// connects to the driver's user client, starts the data-queue listener and pushes the
// saved settings into the device; under any other driver it makes the device leave the
// bus and attach again, at most once in the daemon's life.

#include "VeltoDaemon/PDeviceObserver.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>

class OrvaneShDrVeltoUsbDeviceEntry;
class OrvaneUsbDeviceMonitor;
class OrvaneUsbVeltoPreferences;
class OrvaneUsbVeltoUserClient;

class ConfigurationService : public NSObject, public PDeviceObserver {
public:
    // Empty when construction fails, also after "-v" or "-V" printed the version.
    static Retained<ConfigurationService> initArg(int argc, char* argv[]);
    static Retained<ConfigurationService> initArg(int argc);
    static Retained<ConfigurationService> init();

    void DeviceAdded(OrvaneShDrVeltoUsbDeviceEntry* device) override;

    // The "OrvaneDriverType" found below the device, owned by the caller, or null.
    CFTypeRef GetDriverType(OrvaneShDrVeltoUsbDeviceEntry* device);
    bool ReenumerateDevice(OrvaneShDrVeltoUsbDeviceEntry* device);

    // Whether this process has already asked for its one re-enumeration.
    static bool IsReenumerated() { return isReenumerated; }

protected:
    ~ConfigurationService() override;

private:
    ConfigurationService() = default;

    bool Build(int argc, char* argv[]);
    void ReenumerateOnce(OrvaneShDrVeltoUsbDeviceEntry* device);
    bool ConnectToDriver();
    void PushSavedSettings();

    static bool isReenumerated;

    Retained<OrvaneUsbDeviceMonitor> fDeviceMonitor;
    Retained<OrvaneUsbVeltoPreferences> fPreferences;
    Retained<OrvaneUsbVeltoUserClient> fUserClient;
};
