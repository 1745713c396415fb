#pragma once

// How a simulated device is attached: its USB identity, the driver that takes it now
// and after a re-enumeration, and the edge cases staged on it.

#include <System/ErrorOr.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace IOKitServer {

enum class DriverKind { Primary, Generic, None };

struct DeviceOptions {
    uint32_t vendor = 0x0763;
    uint32_t product = 0x2013;
    uint32_t firmware = 0x0100;
    // What the driver reports as property 1, when it differs from "bcdDevice".
    std::optional<uint32_t> firmwareProperty;
    std::optional<uint32_t> location; // a fresh one when not given
    DriverKind driver = DriverKind::Primary;
    DriverKind afterReenumerate = DriverKind::Primary;
    std::optional<std::string> driverType; // "OrvaneDriverType", whatever the driver
    std::vector<std::string> faults;
    double holdSeconds = 0;
    // The mapped size of each connection's data queue, header included.
    uint32_t queueSize = 16384;
    std::vector<std::string> omit; // "idVendor", "idProduct", "bcdDevice", "locationID"
    std::string ioClass = "OrvaneUsbVeltoUserClientDevice";
    bool audioGrandchild = false;
    double reenumerateDelay = 0.5;
};

const char* driverKindName(DriverKind kind);
// "primary", "generic" or "none"; EINVAL for anything else.
Platform::ErrorOr<DriverKind> parseDriverKind(const std::string& text);

} // namespace IOKitServer
