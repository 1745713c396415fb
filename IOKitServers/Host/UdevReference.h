#pragma once

// One reference to each kind of libudev object the server holds (the context, a device,
// an enumeration, a monitor), given back when it goes; every libudev object is counted
// alike.

#include <System/CHandle.h>

#include <libudev.h>

namespace IOKitServer {

using UdevContext = Platform::CHandle<udev, udev_unref>;
using UdevDevice = Platform::CHandle<udev_device, udev_device_unref>;
using UdevEnumeration = Platform::CHandle<udev_enumerate, udev_enumerate_unref>;
using UdevMonitor = Platform::CHandle<udev_monitor, udev_monitor_unref>;

} // namespace IOKitServer
