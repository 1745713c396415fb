/*
 * Registers for first-match notifications on USB devices and passes those with the vendor's ID to
 * the observer. Start ties a notification port to the current run loop and drains the iterator
 * once; later arrivals come through the same callback, which hands the iterator to ReportDevices.
 * Stop and a failed Start both clean up through ReleaseNotification. The callback context is a raw
 * pointer to the monitor, so the destructor stops a running one.
 */
#include "VeltoDaemon/OrvaneUsbDeviceMonitor.h"

#include "Shared/OrvaneDriverInterface.h"
#include "Shared/OrvaneShDrVeltoUsbDeviceEntry.h"
#include "VeltoDaemon/PDeviceObserver.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Mach/mach.h>

namespace {

// The device's "idVendor", when it has one that reads as a 32-bit number.
bool ReadVendorId(io_object_t device, SInt32* vendorId) {
    CFTypeRef value =
        IORegistryEntryCreateCFProperty(device, CFSTR("idVendor"), kCFAllocatorDefault, 0);
    if (!value) {
        return false;
    }
    // The type is checked first because CFNumberGetValue needs a real CFNumber; it returns false
    // itself when the number does not fit 32 bits.
    bool read = CFGetTypeID(value) == CFNumberGetTypeID() &&
                CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, vendorId);
    CFRelease(value);
    return read;
}

} // namespace

Retained<OrvaneUsbDeviceMonitor>
OrvaneUsbDeviceMonitor::initWithObserver(PDeviceObserver* observer) {
    return Retained<OrvaneUsbDeviceMonitor>::adopt(new OrvaneUsbDeviceMonitor(observer));
}

OrvaneUsbDeviceMonitor::~OrvaneUsbDeviceMonitor() {
    if (fRunning) {
        Stop();
    }
}

bool OrvaneUsbDeviceMonitor::Start() {
    if (fRunning) {
        return false;
    }
    mach_port_t masterPort = MACH_PORT_NULL;
    if (IOMasterPort(MACH_PORT_NULL, &masterPort) != KERN_SUCCESS) {
        fErrorDescription = "Failed to get master port\n";
    } else if (CFMutableDictionaryRef matching = IOServiceMatching("IOUSBDevice"); !matching) {
        fErrorDescription = "Unable to create matching dictionary\n";
        mach_port_deallocate(mach_task_self(), masterPort);
    } else {
        fNotifyPort = IONotificationPortCreate(masterPort);
        if (!fNotifyPort) {
            // No notification request consumes the dictionary on this path, so it is released
            // here.
            CFRelease(matching);
        } else {
            CFRunLoopAddSource(CFRunLoopGetCurrent(),
                               IONotificationPortGetRunLoopSource(fNotifyPort),
                               kCFRunLoopDefaultMode);
            // The request consumes the matching dictionary.
            if (IOServiceAddMatchingNotification(fNotifyPort, kIOFirstMatchNotification, matching,
                                                 sDeviceAdded, this, &fAddIter) == KERN_SUCCESS) {
                // Draining the iterator reports what is present and arms the notification.
                sDeviceAdded(this, fAddIter);
                // Set only after the first drain, so IsRunning still answers false while the
                // observer hears of devices already present.
                fRunning = true;
            }
        }
        mach_port_deallocate(mach_task_self(), masterPort);
    }
    // A failed request leaves the port and its run loop source behind, and Stop would return early
    // because fRunning is false.
    if (!fRunning) {
        ReleaseNotification();
    }
    return fRunning;
}

void OrvaneUsbDeviceMonitor::Stop() {
    if (!fRunning) {
        return;
    }
    ReleaseNotification();
    fRunning = false;
}

// Each field is cleared once released, so a second call does nothing and Start can build a new
// port.
void OrvaneUsbDeviceMonitor::ReleaseNotification() {
    if (fNotifyPort) {
        // Destroying the port also takes its source off the run loop.
        IONotificationPortDestroy(fNotifyPort);
        fNotifyPort = nullptr;
    }
    if (fAddIter) {
        IOObjectRelease(fAddIter);
        fAddIter = 0;
    }
}

void OrvaneUsbDeviceMonitor::sDeviceAdded(void* monitor, io_iterator_t iterator) {
    static_cast<OrvaneUsbDeviceMonitor*>(monitor)->ReportDevices(iterator);
}

// Every object the iterator yields is released exactly once: here when it is not the
// vendor's, by the device entry that takes it over otherwise.
void OrvaneUsbDeviceMonitor::ReportDevices(io_iterator_t iterator) {
    // Skipped devices use continue, not break: leaving before the iterator returns 0 would keep
    // the notification unarmed and later arrivals unreported.
    while (io_object_t device = IOIteratorNext(iterator)) {
        SInt32 vendorId = 0;
        if (!ReadVendorId(device, &vendorId) || vendorId != static_cast<SInt32>(kOrvaneVendorId)) {
            IOObjectRelease(device);
            continue;
        }
        Retained<OrvaneShDrVeltoUsbDeviceEntry> entry =
            OrvaneShDrVeltoUsbDeviceEntry::initWithRegistryObject(device);
        // Without an entry to take the device over, its reference is still held here.
        if (!entry) {
            IOObjectRelease(device);
            continue;
        }
        fObserver->DeviceAdded(entry.get());
    }
}
