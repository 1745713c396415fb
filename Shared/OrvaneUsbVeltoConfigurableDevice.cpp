/*
 * Sends messages to a driver service below the USB device and reads the device's firmware version.
 * CreateBaseMessage starts a dictionary with the message's identifier, and SendMessage sets the
 * finished dictionary as properties on the driver's registry entry. The first send finds that
 * entry through FindConfigurationDriver, and the object holds it until it is destroyed.
 * GetFirmwareVersion does not depend on this search, as it reads the device's own entry.
 */
#include "Shared/OrvaneUsbVeltoConfigurableDevice.h"

#include "Shared/OrvaneDriverInterface.h"
#include "Shared/OrvaneIOObject.h"

#include <CoreFoundation/CFRef.h>

namespace {

CFRef<CFStringRef> MakeKey(const char* key) {
    // The new string already carries a reference, which adopt takes over without another retain. A
    // failed creation gives null, so both callers test the result.
    return CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingMacRoman));
}

// Whether `entry`'s "IOClass" is exactly the configuration driver's class.
bool IsConfigurationDriver(io_registry_entry_t entry, CFStringRef classKey,
                           CFStringRef driverClass) {
    CFRef<CFTypeRef> value = CFRef<CFTypeRef>::adopt(
        IORegistryEntryCreateCFProperty(entry, classKey, kCFAllocatorDefault, 0));
    // The property may be absent or of another type, so the type is checked before the cast. With
    // no compare options the match is exact, case included.
    return value && CFGetTypeID(value.get()) == CFStringGetTypeID() &&
           CFStringCompare(static_cast<CFStringRef>(value.get()), driverClass, 0) ==
               kCFCompareEqualTo;
}

} // namespace

Retained<OrvaneUsbVeltoConfigurableDevice>
OrvaneUsbVeltoConfigurableDevice::initWithDeviceEntry(OrvaneShDrVeltoUsbDeviceEntry* device) {
    if (device == nullptr) {
        return nullptr;
    }
    return Retained<OrvaneUsbVeltoConfigurableDevice>::adopt(
        new OrvaneUsbVeltoConfigurableDevice(device));
}

OrvaneUsbVeltoConfigurableDevice::OrvaneUsbVeltoConfigurableDevice(
    OrvaneShDrVeltoUsbDeviceEntry* device)
    : fDevice(Retained<OrvaneShDrVeltoUsbDeviceEntry>::retain(device)) {}

OrvaneUsbVeltoConfigurableDevice::~OrvaneUsbVeltoConfigurableDevice() {
    fDevice.reset();
    if (fConfigurationDriverRegistryEntry != 0) {
        IOObjectRelease(fConfigurationDriverRegistryEntry);
    }
}

bool OrvaneUsbVeltoConfigurableDevice::GetFirmwareVersion(uint32_t* value) const {
    return OrvaneShDrVeltoUsbDeviceEntry::readNumberProperty(fDevice->GetRegistryEntry(),
                                                             kOrvaneFirmwareVersionKey, value);
}

io_registry_entry_t OrvaneUsbVeltoConfigurableDevice::FindConfigurationDriver() const {
    io_iterator_t rawIterator = 0;
    if (IORegistryEntryCreateIterator(fDevice->GetRegistryEntry(), kOrvaneServicePlane,
                                      kIORegistryIterateRecursively,
                                      &rawIterator) != KERN_SUCCESS) {
        return 0;
    }
    OrvaneIOObject iterator(rawIterator);
    CFRef<CFStringRef> classKey = MakeKey(kOrvaneIOClassKey);
    CFRef<CFStringRef> driverClass = MakeKey(kOrvaneUserClientClassName);
    if (!classKey || !driverClass) {
        return 0;
    }
    // IOIteratorNext hands over a reference with each entry: a rejected one is released before the
    // next step, while the match keeps its reference for the caller.
    while (io_object_t entry = IOIteratorNext(iterator.get())) {
        if (IsConfigurationDriver(entry, classKey.get(), driverClass.get())) {
            return entry;
        }
        IOObjectRelease(entry);
    }
    return 0;
}

CFMutableDictionaryRef
OrvaneUsbVeltoConfigurableDevice::CreateBaseMessage(uint32_t messageId) const {
    CFRef<CFMutableDictionaryRef> message = CFRef<CFMutableDictionaryRef>::adopt(
        CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks));
    if (!message) {
        return nullptr;
    }
    // The identifier's 32 bits travel as a signed number.
    int32_t identifier = static_cast<int32_t>(messageId);
    // CFNumber has no unsigned 32-bit type. An identifier of 0xFFFFFFFF, for example, is stored as
    // -1, which has the same 32 bits.
    CFRef<CFNumberRef> number = CFRef<CFNumberRef>::adopt(
        CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &identifier));
    CFRef<CFStringRef> key = MakeKey(kOrvaneMessageIdKey);
    if (!number || !key) {
        return nullptr;
    }
    CFDictionarySetValue(message.get(), key.get(), number.get());
    return message.release();
}

bool OrvaneUsbVeltoConfigurableDevice::SendMessage(CFDictionaryRef message) {
    // Only a found entry is kept: after a failed search the field is still 0, so the next call
    // searches again. The search precedes the null test, so even a null message can fill the
    // field.
    if (fConfigurationDriverRegistryEntry == 0) {
        fConfigurationDriverRegistryEntry = FindConfigurationDriver();
        if (fConfigurationDriverRegistryEntry == 0) {
            return false;
        }
    }
    return message != nullptr && IORegistryEntrySetCFProperties(fConfigurationDriverRegistryEntry,
                                                                message) == KERN_SUCCESS;
}
