#pragma once

// A client's USB plug-in for one IOUSBDevice entry, with the opens it made.

#include <cstdint>
#include <memory>

namespace IOKitServer {

class Device;

struct USBPlugIn {
    uint64_t id = 0;
    std::shared_ptr<Device> device;
    uint64_t serviceID = 0; // the IOUSBDevice entry it was made for
    bool deviceOpen = false;
    bool interfaceOpen = false;
};

} // namespace IOKitServer
