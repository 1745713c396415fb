/*
 * Packs a bus number and a dotted port path into one 32-bit number, four bits a port.
 */
#include "UsbLocation.h"

#include <algorithm>

namespace IOKitServer {

namespace {

constexpr int kMaxPorts = 6;
constexpr uint32_t kMaxPort = 15;

} // namespace

// Bus 1 with "2.4.1" gives 0x01241000; unused digits stay 0.
uint32_t UsbLocation::locationID(int bus, const std::string& portPath) {
    uint32_t location = static_cast<uint32_t>(bus & 0xFF) << 24;
    int shift = 20;
    size_t start = 0;
    for (int depth = 0; depth < kMaxPorts && start < portPath.size(); ++depth) {
        size_t end = portPath.find('.', start);
        if (end == std::string::npos) {
            end = portPath.size();
        }
        uint32_t port = 0;
        // Stopping once past 15 keeps a long number from overflowing; a part with another
        // character met before that counts as port 0.
        for (size_t i = start; i < end && port <= kMaxPort; ++i) {
            if (portPath[i] < '0' || portPath[i] > '9') {
                port = 0;
                break;
            }
            port = port * 10 + static_cast<uint32_t>(portPath[i] - '0');
        }
        location |= std::min(port, kMaxPort) << shift;
        shift -= 4;
        start = end + 1;
    }
    return location;
}

} // namespace IOKitServer
