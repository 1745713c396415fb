#pragma once

// Told about each USB device of the vendor as the device monitor finds it.

class OrvaneShDrVeltoUsbDeviceEntry;

class PDeviceObserver {
public:
    // The entry is lent for the length of the call; an observer that keeps it takes its
    // own counted reference.
    virtual void DeviceAdded(OrvaneShDrVeltoUsbDeviceEntry* device) = 0;

protected:
    virtual ~PDeviceObserver() = default;
};
