#pragma once

// A USB device's usbfs node (/dev/bus/usb/BBB/DDD) as a test emulates it under umockdev:
// USBDEVFS_RESET is answered with success and counted, so that the test can play the
// device leaving the bus and coming back; any other request fails with ENOTTY. A test
// may hold the resets' answers back (a kernel busy with a slow device) or fail them.

#include <umockdev.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace TestSupport {

class UsbfsEmulation {
public:
    UsbfsEmulation();
    ~UsbfsEmulation();
    UsbfsEmulation(const UsbfsEmulation&) = delete;
    UsbfsEmulation& operator=(const UsbfsEmulation&) = delete;

    UMockdevIoctlBase* handler() const { return fHandler; }
    size_t resets() const;
    // Waits until `count` resets have come; false at the deadline.
    bool waitForResets(size_t count, int timeoutMilliseconds) const;
    // Resets that come are counted but answered only at releaseResets().
    void holdResets();
    void releaseResets();
    // Resets fail with `error` (0: they succeed).
    void failResets(int error);

private:
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);

    UMockdevIoctlBase* fHandler;
    mutable std::mutex fMutex;
    mutable std::condition_variable fChanged;
    size_t fResets = 0;
    bool fHolding = false;
    int fError = 0;
    std::vector<UMockdevIoctlClient*> fHeld;
};

} // namespace TestSupport
