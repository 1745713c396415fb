// The pane object: creation with a writable settings model, teardown, the search for the
// Velto in the I/O Registry and the two-line version display.

#include "PreferencePane/VeltoPref.h"

#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"
#include "Shared/OrvaneDriverInterface.h"
#include "Shared/OrvaneUsbVeltoConfigurableDevice.h"
#include "Shared/PreferenceData.h"

#include <CoreFoundation/CFRef.h>
#include <IOKit/IOKitLib.h>

#include <cstdarg>

namespace {

// Where the release's version is recorded: the shared settings file of the driver's
// identifier, which the install writes.
CFStringRef VersionKey() {
    return CFSTR("CFBundleShortVersionString");
}
CFStringRef VersionApplicationID() {
    return CFSTR("com.orvane.usb.velto.driver");
}
NSString* NotAvailable() {
    return (NSString*)CFSTR("(n/a)");
}

// Reads a registry number as a signed 32-bit value; false when it is missing or no number.
bool ReadSigned(io_service_t service, CFStringRef key, int32_t* value) {
    CFRef<CFTypeRef> property = CFRef<CFTypeRef>::adopt(
        IORegistryEntryCreateCFProperty(service, key, kCFAllocatorDefault, 0));
    return property && CFGetTypeID(property.get()) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(property.get()), kCFNumberSInt32Type, value);
}

} // namespace

OBJC_IMPLEMENTATION(VeltoPref, NSPreferencePane) {
    method("SliderChanged:", &VeltoPref::SliderChanged);
    method("LinkChanged:", &VeltoPref::LinkChanged);
    method("MuteChanged:", &VeltoPref::MuteChanged);
    method("BitDepthChanged:", &VeltoPref::BitDepthChanged);
    method("MaintainConnectionToDevice", &VeltoPref::MaintainConnectionToDevice);
    method("TimerUpdateControls", &VeltoPref::TimerUpdateControls);
    outlet("fBitDepthMatrix", &VeltoPref::fBitDepthMatrix);
    outlet("fInput", &VeltoPref::fInput);
    outlet("fOutputLeft", &VeltoPref::fOutputLeft);
    outlet("fOutputLink", &VeltoPref::fOutputLink);
    outlet("fOutputMute", &VeltoPref::fOutputMute);
    outlet("fOutputRight", &VeltoPref::fOutputRight);
    outlet("fVersions", &VeltoPref::fVersions);
    outlet("fWebText", &VeltoPref::fWebText);
    outlet("fInfoTextField", &VeltoPref::fInfoTextField);
}

Retained<VeltoPref> VeltoPref::initWithBundle(NSBundle* bundle) {
    // The timers and the firmware text start as nil (the fields' initialisers).
    Retained<VeltoPref> pane = Retained<VeltoPref>::adopt(new VeltoPref(bundle));
    if (pane->bundle() == nullptr) {
        return nullptr;
    }
    pane->fPreferences = OrvaneUsbVeltoPreferences::init();
    if (!pane->fPreferences) {
        return nullptr;
    }
    // On the first run this writes the file with the defaults; its result tells nothing
    // the pane could act on.
    pane->fPreferences->LoadPreferences();
    pane->fUserClient = OrvaneUsbVeltoUserClient::initWithPreferences(pane->fPreferences.get());
    if (!pane->fUserClient) {
        return nullptr;
    }
    pane->fIsConnectedToUserClient = false;
    pane->fBundle = Retained<NSBundle>::retain(bundle);
    return pane;
}

VeltoPref::VeltoPref(NSBundle* bundle) : NSPreferencePane(bundle) {}

VeltoPref::~VeltoPref() {
    fBundle.reset();
    if (fUserClient) {
        // A connection whose device went away (its liveness message failed) is still
        // open until the next connection attempt replaces it; it is closed here too, so
        // that nothing of it outlives the pane.
        if (fIsConnectedToUserClient || fUserClient->IsConnected()) {
            fUserClient->Disconnect();
            fIsConnectedToUserClient = false;
        }
        fUserClient.reset();
    }
    if (fPreferences) {
        fPreferences->SavePreferences();
        fPreferences.reset();
    }
    if (fTimerPingDevice != nullptr) {
        fTimerPingDevice->invalidate();
        fTimerPingDevice = nullptr;
    }
    if (fTimerUpdateControls != nullptr) {
        fTimerUpdateControls->invalidate();
        fTimerUpdateControls = nullptr;
    }
    if (fFirmwareVersion != nullptr) {
        fFirmwareVersion->release();
        fFirmwareVersion = nullptr;
    }
}

Retained<OrvaneShDrVeltoUsbDeviceEntry> VeltoPref::GetDeviceRegistryObject() {
    mach_port_t masterPort = MACH_PORT_NULL;
    if (IOMasterPort(MACH_PORT_NULL, &masterPort) != KERN_SUCCESS) {
        return nullptr;
    }
    // Each lookup takes a reference on the master port; give it back, or a pane that
    // looks for the device every few seconds would pile them up.
    struct MasterPortReference {
        mach_port_t port;
        ~MasterPortReference() { mach_port_deallocate(mach_task_self(), port); }
    } masterPortReference{masterPort};

    CFMutableDictionaryRef matching = IOServiceMatching("IOUSBDevice");
    if (matching == nullptr) {
        return nullptr;
    }
    io_iterator_t iterator = 0;
    // The lookup consumes the matching dictionary.
    if (IOServiceGetMatchingServices(masterPort, matching, &iterator) != KERN_SUCCESS) {
        return nullptr;
    }
    Retained<OrvaneShDrVeltoUsbDeviceEntry> entry;
    while (io_service_t service = IOIteratorNext(iterator)) {
        int32_t product = 0;
        int32_t vendor = 0;
        if (ReadSigned(service, CFSTR("idProduct"), &product) &&
            product == static_cast<int32_t>(kVeltoProductId) &&
            ReadSigned(service, CFSTR("idVendor"), &vendor) &&
            vendor == static_cast<int32_t>(kOrvaneVendorId)) {
            // The entry takes over the service's reference.
            entry = OrvaneShDrVeltoUsbDeviceEntry::initWithRegistryObject(service);
            break;
        }
        IOObjectRelease(service);
    }
    IOObjectRelease(iterator);
    return entry;
}

void VeltoPref::DetermineVersionNumbers() {
    bool found = false;
    if (fIsConnectedToUserClient) {
        uint32_t value = 0;
        if (fUserClient->GetProperty(kPropertyFirmwareVersion, &value) == kIOReturnSuccess) {
            SetFirmwareVersion(value);
            found = value != 0;
        }
    }
    // A driver that cannot tell, or tells 0, leaves it to the USB descriptor.
    if (!found) {
        if (Retained<OrvaneShDrVeltoUsbDeviceEntry> entry = GetDeviceRegistryObject()) {
            Retained<OrvaneUsbVeltoConfigurableDevice> device =
                OrvaneUsbVeltoConfigurableDevice::initWithDeviceEntry(entry.get());
            uint32_t value = 0;
            if (device && device->GetFirmwareVersion(&value)) {
                SetFirmwareVersion(value);
            }
        }
    }
    setVersionString();
}

void VeltoPref::SetFirmwareVersion(uint32_t value) {
    if (fFirmwareVersion != nullptr) {
        fFirmwareVersion->release();
        fFirmwareVersion = nullptr;
    }
    // The USB release number's four BCD digits; a digit above 9 prints as it is.
    const unsigned d3 = (value >> 12) & 0xF;
    const unsigned d2 = (value >> 8) & 0xF;
    const unsigned d1 = (value >> 4) & 0xF;
    const unsigned d0 = value & 0xF;
    if (d3 != 0) {
        fFirmwareVersion = CreateStringByFormat((NSString*)CFSTR("%u%u.%u%u"), d3, d2, d1, d0);
    } else {
        fFirmwareVersion = CreateStringByFormat((NSString*)CFSTR("%u.%u%u"), d2, d1, d0);
    }
}

void VeltoPref::setVersionString() {
    CFPropertyListRef software =
        CFPreferences_CopySharedAppValue(VersionKey(), VersionApplicationID());
    NSString* text = CreateStringByFormat(
        (NSString*)CFSTR("%@\n%@"), software != nullptr ? software : (CFTypeRef)NotAvailable(),
        fFirmwareVersion != nullptr ? fFirmwareVersion : NotAvailable());
    if (text != nullptr) {
        if (fVersions != nullptr) {
            fVersions->setStringValue(text);
        }
        text->release();
    }
    if (software != nullptr) {
        CFRelease(software);
    }
}

NSString* VeltoPref::CreateStringByFormat(NSString* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(kCFAllocatorDefault, nullptr,
                                                              (CFStringRef)format, arguments);
    va_end(arguments);
    return (NSString*)result;
}
