#pragma once

// The USB devices of the machine as udev shows them, for the registry: the devices
// present at start and then arrivals, changes and departures from a udev monitor (the
// "usb" and "sound" subsystems), read on the server's thread when the monitor's
// descriptor is readable.
//
// A device is announced only once the kernel has finished probing it (every interface
// bound and, under the USB audio driver, its card's control node made) or, when it
// never gets that far, once it has been on the bus for the settle time: a Velto that
// the USB audio driver is about to take is never announced under no driver. While the
// server resets a device its uevents are held; after the reset it is announced again as
// soon as a uevent shows it probed (the kernel's usual reset leaves the device in
// place and binds its interfaces again), or at the settle time. A monitor that
// overflowed (ENOBUFS) lost uevents: the source looks at the whole bus again.

#include "UsbDeviceState.h"

#include <System/CHandle.h>
#include <System/ErrorOr.h>

#include <libudev.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace IOKitServer {

// Every libudev object is counted alike: one reference each, given back when it goes.
using UdevContext = Platform::CHandle<udev, udev_unref>;
using UdevDevice = Platform::CHandle<udev_device, udev_device_unref>;
using UdevEnumeration = Platform::CHandle<udev_enumerate, udev_enumerate_unref>;
using UdevMonitor = Platform::CHandle<udev_monitor, udev_monitor_unref>;

class UdevUsbSource {
public:
    struct Listener {
        // A device is ready to be announced; `settled` once its settle time is over. The
        // listener answers whether it took the device: one it could not take yet (its
        // card would not open) is offered again at its next uevent or its settle time.
        std::function<bool(const UsbDeviceState&, bool settled)> arrived;
        // A device already announced whose drivers or card changed. The listener answers
        // whether it took the change: one it could not take yet (the new card would not
        // open) is offered again at the device's next uevent, changed or not.
        std::function<bool(const UsbDeviceState&)> changed;
        std::function<void(const std::string& syspath)> departed;
    };

    static constexpr double kSettleSeconds = 2.0;

    // Takes the next uevent of the monitor, or null with errno set (udev's own receive
    // unless a test puts another in).
    using Receiver = std::function<udev_device*(udev_monitor*)>;

    explicit UdevUsbSource(Listener listener, double settleSeconds = kSettleSeconds,
                           Receiver receiver = {});

    // Opens udev and its monitor and takes in the devices present.
    Platform::ErrorOr<void> open(double now);
    int descriptor() const;
    // Reads every uevent waiting on the monitor.
    void readEvents(double now);
    // Announces the devices whose settle time is over, and reads again those whose
    // reading came short of descriptors.
    void runDue(double now);
    std::optional<double> nextDeadline() const;
    // The server resets the device: its changes are held until endReset.
    void beginReset(const std::string& syspath);
    // `succeeded`: the device was taken out and is offered again once it is back;
    // otherwise it stays as it was, with what changed meanwhile reported.
    void endReset(const std::string& syspath, double now, bool succeeded);

    // The state of a device the source knows, or none.
    std::optional<UsbDeviceState> state(const std::string& syspath) const;

private:
    enum class Reset {
        None,
        Running,   // the server is resetting it
        Returning, // reset: waiting for it to come back
    };
    struct Tracked {
        UsbDeviceState state;
        double settleAt = 0;
        bool announced = false;
        Reset reset = Reset::None;
        bool seenSinceReset = false; // a uevent about it came since its reset began
        bool changePending = false;  // the listener has not taken its last change
    };

    // Takes in every USB device on the bus; with `forgetOthers`, those tracked that are
    // no longer there leave.
    void enumerate(double now, bool forgetOthers);
    // The device a uevent is about, and whether it left; none for a device not ours.
    std::optional<std::pair<std::string, bool>> stepFor(udev_device* device);
    void refresh(const std::string& syspath, double now);
    void evaluate(Tracked& tracked, double now);
    void forget(const std::string& syspath);
    // The tracked device an event's path lies below, or null: the nearest one, since a
    // device's hubs (the root hub above all) are tracked too.
    Tracked* owner(const std::string& syspath);
    std::optional<UsbDeviceState> read(const std::string& syspath) const;
    // What the devices below a USB device add to its state, `depth` levels down.
    void takeChildren(const std::string& path, int depth, UsbDeviceState& state) const;
    void noteShortage(int error) const;

    // A device read while the process had too few descriptors left is not taken as udev
    // showed it in part (its card missing, say) but read again a second later.
    static constexpr double kLookAgainSeconds = 1;

    Listener fListener;
    double fSettleSeconds;
    Receiver fReceive;
    UdevContext fUdev;
    UdevMonitor fMonitor;
    std::map<std::string, Tracked> fDevices;
    std::map<std::string, double> fLookAgain; // device, and when
    mutable bool fShortOfDescriptors = false; // during the last read()
};

} // namespace IOKitServer
