#pragma once

// Watches the I/O Registry for USB devices as they are published and reports each one of
// the vendor's devices to its observer: those present when it starts, then every later
// arrival, on the run loop of the thread that started it. Removals are not reported.

#include <Foundation/Foundation.h>
#include <IOKit/IOKitLib.h>

class PDeviceObserver;

class OrvaneUsbDeviceMonitor : public NSObject {
public:
    // The observer is not retained: it must outlive the monitor.
    static Retained<OrvaneUsbDeviceMonitor> initWithObserver(PDeviceObserver* observer);

    // True when the monitor runs afterwards; false, doing nothing, when it already ran.
    bool Start();
    void Stop();

    // Why the last Start failed, when it was the master port or the matching dictionary.
    const char* GetErrorDescription() const { return fErrorDescription; }
    bool IsRunning() const { return fRunning; }

    // The first-match callback; Start also calls it to report what is already there.
    static void sDeviceAdded(void* monitor, io_iterator_t iterator);

protected:
    ~OrvaneUsbDeviceMonitor() override;

private:
    explicit OrvaneUsbDeviceMonitor(PDeviceObserver* observer) : fObserver(observer) {}

    void ReportDevices(io_iterator_t iterator);
    void ReleaseNotification();

    IONotificationPortRef fNotifyPort = nullptr;
    io_iterator_t fAddIter = 0;
    const char* fErrorDescription = nullptr;
    bool fRunning = false;
    PDeviceObserver* fObserver;
};
