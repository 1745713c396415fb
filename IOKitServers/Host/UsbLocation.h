#pragma once

// The I/O Kit's locationID of a USB device from Linux's bus number and port path
// ("2.4.1" for port 1 of the hub on port 4 of the hub on root port 2): the bus in the
// top byte, then one hex digit per port, outermost first. A port above 15 shows as 15
// and a path deeper than six ports keeps its first six, so such devices may share one.

#include <cstdint>
#include <string>

namespace IOKitServer {

class UsbLocation {
public:
    static uint32_t locationID(int bus, const std::string& portPath);
};

} // namespace IOKitServer
