/*
 * Wraps one I/O Registry entry and reads numbers from it. The three getters differ only in the key
 * they pass to readNumberProperty, which uses no instance state and so works on other registry
 * entries too. The device reference is held from construction to destruction, while the search
 * through the device's direct children hands out a separate reference to the child it finds.
 */
#include "Shared/OrvaneShDrVeltoUsbDeviceEntry.h"

#include "Shared/OrvaneDriverInterface.h"
#include "Shared/OrvaneIOObject.h"

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

Retained<OrvaneShDrVeltoUsbDeviceEntry>
OrvaneShDrVeltoUsbDeviceEntry::initWithRegistryObject(io_registry_entry_t device) {
    return Retained<OrvaneShDrVeltoUsbDeviceEntry>::adopt(
        new OrvaneShDrVeltoUsbDeviceEntry(device));
}

OrvaneShDrVeltoUsbDeviceEntry::~OrvaneShDrVeltoUsbDeviceEntry() {
    if (fDevice != 0) {
        IOObjectRelease(fDevice);
    }
}

// Makes a string from the key, copies the property out of the registry and converts it. A null
// destination or an absent key ends in false before any conversion; a product number published as
// 0x2013 arrives as 8211.
bool OrvaneShDrVeltoUsbDeviceEntry::readNumberProperty(io_registry_entry_t entry, const char* key,
                                                       uint32_t* value) {
    if (value == nullptr) {
        return false;
    }
    CFRef<CFStringRef> name = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingMacRoman));
    if (!name) {
        return false;
    }
    CFRef<CFTypeRef> property = CFRef<CFTypeRef>::adopt(
        IORegistryEntryCreateCFProperty(entry, name.get(), kCFAllocatorDefault, 0));
    if (!property) {
        return false;
    }
    // Only a number can be converted; anything else published under the key counts as
    // not read rather than being taken for one.
    if (CFGetTypeID(property.get()) != CFNumberGetTypeID()) {
        return false;
    }
    return CFNumberGetValue(static_cast<CFNumberRef>(property.get()), kCFNumberSInt32Type, value);
}

bool OrvaneShDrVeltoUsbDeviceEntry::GetProductId(uint32_t* value) const {
    return readNumberProperty(fDevice, kOrvaneProductIdKey, value);
}

bool OrvaneShDrVeltoUsbDeviceEntry::GetLocationId(uint32_t* value) const {
    return readNumberProperty(fDevice, kOrvaneLocationIdKey, value);
}

bool OrvaneShDrVeltoUsbDeviceEntry::GetFirmwareVersion(uint32_t* value) const {
    return readNumberProperty(fDevice, kOrvaneFirmwareVersionKey, value);
}

io_service_t OrvaneShDrVeltoUsbDeviceEntry::getUserClientService() const {
    io_iterator_t rawIterator = 0;
    if (IORegistryEntryGetChildIterator(fDevice, kOrvaneServicePlane, &rawIterator) !=
        KERN_SUCCESS) {
        return 0;
    }
    OrvaneIOObject iterator(rawIterator);
    while (io_object_t child = IOIteratorNext(iterator.get())) {
        // Conformance covers subclasses too, so a driver class derived from the audio class
        // matches. The reference from IOIteratorNext leaves with the returned child; a child
        // passed over has to be released here or it would leak.
        if (IOObjectConformsTo(child, kOrvaneAudioDeviceClassName)) {
            return child;
        }
        IOObjectRelease(child);
    }
    return 0;
}
