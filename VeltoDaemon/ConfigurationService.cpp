/*
 * Turns device arrivals into a settings push or a request to re-enumerate. Build creates the
 * monitor, the preferences and the user client, then starts the monitor; from there the work is
 * done in DeviceAdded. It looks up the driver type in the I/O registry and goes on either to
 * ConnectToDriver and PushSavedSettings or to ReenumerateOnce. The static isReenumerated flag is
 * shared by all instances and outlives each of them.
 */
#include "VeltoDaemon/ConfigurationService.h"

#include "Shared/OrvaneDriverInterface.h"
#include "Shared/OrvaneShDrVeltoUsbDeviceEntry.h"
#include "Shared/OrvaneUsbVeltoPreferences.h"
#include "Shared/OrvaneUsbVeltoUserClient.h"
#include "VeltoDaemon/OV/OV_USB_ReEnumerateDevice.h"
#include "VeltoDaemon/OrvaneUsbDeviceMonitor.h"

#include <Carbon/Carbon.h>
#include <IOKit/IOKitLib.h>

#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

constexpr int kConnectAttempts = 6;
// A tick is 1/60 second, so six failed attempts with their waits take at least 1.5 seconds.
constexpr unsigned long kConnectRetryTicks = 15; // 250 ms
constexpr const char* kVersionText = "1.8.1";
constexpr const char* kReenumerateFailedText =
    "Unable to obtain access to Velto device. Try re-installing the Orvane software.\n";

// Looks at the first argument alone, and copes with the null argv that the shorter initArg passes.
bool AsksForVersion(int argc, char* argv[]) {
    if (argc <= 1 || !argv || !argv[1]) {
        return false;
    }
    return std::strcmp(argv[1], "-v") == 0 || std::strcmp(argv[1], "-V") == 0;
}

// Exactly "Primary", letter case included; a value that is not a string never is.
bool IsPrimaryDriver(CFTypeRef driverType) {
    return CFGetTypeID(driverType) == CFStringGetTypeID() &&
           CFStringCompare(static_cast<CFStringRef>(driverType), CFSTR("Primary"), 0) ==
               kCFCompareEqualTo;
}

} // namespace

bool ConfigurationService::isReenumerated = false;

// When Build fails, the Retained drops the half-built service, so the destructor must cope with
// members that were never set.
Retained<ConfigurationService> ConfigurationService::initArg(int argc, char* argv[]) {
    auto service = Retained<ConfigurationService>::adopt(new ConfigurationService());
    if (!service->Build(argc, argv)) {
        return nullptr;
    }
    return service;
}

Retained<ConfigurationService> ConfigurationService::initArg(int argc) {
    return initArg(argc, nullptr);
}

Retained<ConfigurationService> ConfigurationService::init() {
    return initArg(-1);
}

bool ConfigurationService::Build(int argc, char* argv[]) {
    if (AsksForVersion(argc, argv)) {
        std::printf("%s\n", kVersionText);
        return false;
    }
    fDeviceMonitor = OrvaneUsbDeviceMonitor::initWithObserver(this);
    if (!fDeviceMonitor) {
        return false;
    }
    fPreferences = OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(true);
    if (!fPreferences) {
        return false;
    }
    fUserClient = OrvaneUsbVeltoUserClient::initWithPreferences(fPreferences.get());
    if (!fUserClient) {
        return false;
    }
    // Only now, with the service complete: Start reports the devices already attached.
    fDeviceMonitor->Start();
    return true;
}

// The monitor stops first because it holds this object as its observer. The user client was built
// on the bare preferences pointer, so it goes before the preferences.
ConfigurationService::~ConfigurationService() {
    if (fDeviceMonitor) {
        fDeviceMonitor->Stop();
        fDeviceMonitor.reset();
    }
    if (fUserClient) {
        fUserClient->Disconnect();
        fUserClient.reset();
    }
    fPreferences.reset();
}

void ConfigurationService::DeviceAdded(OrvaneShDrVeltoUsbDeviceEntry* device) {
    if (!device) {
        // A null device clears the flag, so the next arrival without the primary driver may ask
        // for a re-enumeration again.
        isReenumerated = false;
        return;
    }
    UInt32 productId = 0;
    // A product ID that cannot be read is treated like a foreign one: the device is left alone.
    if (!device->GetProductId(&productId) || productId != kVeltoProductId) {
        return;
    }
    CFTypeRef driverType = GetDriverType(device);
    bool primary = driverType && IsPrimaryDriver(driverType);
    if (driverType) {
        // GetDriverType hands over a reference, released here on both paths; the comparison is
        // therefore kept in primary beforehand.
        CFRelease(driverType);
    }
    // A missing driver type lands here too, not just a different one.
    if (!primary) {
        ReenumerateOnce(device);
        return;
    }
    if (ConnectToDriver()) {
        PushSavedSettings();
    }
}

void ConfigurationService::ReenumerateOnce(OrvaneShDrVeltoUsbDeviceEntry* device) {
    if (isReenumerated) {
        return;
    }
    // Set before asking, and kept even when the re-enumeration fails: one try per run.
    isReenumerated = true;
    ReenumerateDevice(device);
}

// Each attempt is followed by the wait when it fails, the last one too.
bool ConfigurationService::ConnectToDriver() {
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        // Runs on the caller's thread, so DeviceAdded does not return until a connection succeeds
        // or the attempts are used up.
        if (fUserClient->Connect(kOrvaneUserClientClassName, ListenForData) == kIOReturnSuccess) {
            return true;
        }
        unsigned long finalTicks = 0;
        Delay(kConnectRetryTicks, &finalTicks);
    }
    return false;
}

void ConfigurationService::PushSavedSettings() {
    // Loaded at each successful connection, before the values go to the user client, rather than
    // once in Build.
    fPreferences->LoadPreferences();
    fPreferences->SetPreferences(fUserClient.get());
}

// Searches recursively below the device and stops at the first entry that carries the property;
// its value is not checked here. Null means that the iterator could not be made or that no entry
// had it.
CFTypeRef ConfigurationService::GetDriverType(OrvaneShDrVeltoUsbDeviceEntry* device) {
    io_iterator_t descendants = 0;
    if (IORegistryEntryCreateIterator(device->GetRegistryEntry(), kIOServicePlane,
                                      kIORegistryIterateRecursively,
                                      &descendants) != KERN_SUCCESS) {
        return nullptr;
    }
    CFTypeRef driverType = nullptr;
    while (!driverType) {
        io_registry_entry_t entry = IOIteratorNext(descendants);
        if (!entry) {
            break;
        }
        driverType = IORegistryEntryCreateCFProperty(entry, CFSTR("OrvaneDriverType"),
                                                     kCFAllocatorDefault, 0);
        // IOIteratorNext returns a reference for each entry. The property is a separate object, so
        // it outlasts this release.
        IOObjectRelease(entry);
    }
    IOObjectRelease(descendants);
    return driverType;
}

// A failure is logged and returned, but ReenumerateOnce does not use the result and makes no
// second attempt.
bool ConfigurationService::ReenumerateDevice(OrvaneShDrVeltoUsbDeviceEntry* device) {
    bool reenumerated = OV_USB_ReEnumerateDevice(device->GetRegistryEntry());
    if (!reenumerated) {
        syslog(LOG_ERR, "%s", kReenumerateFailedText);
    }
    return reenumerated;
}
