#include <IOKit/client/ConnectionObject.h>

#include <IOKit/client/IOKitConnection.h>

#include <poll.h>

namespace IOKitClient {

bool ConnectionObject::endedByServer() const {
    if (!fEnding) {
        return false;
    }
    pollfd end{fEnding.get(), POLLIN, 0};
    return ::poll(&end, 1, 0) == 1 && (end.revents & (POLLHUP | POLLIN | POLLERR)) != 0;
}

void ConnectionObject::portNameDied(mach_port_name_t) {
    if (close() && !endedByServer()) {
        // A connection of a lost simulator ends here alone.
        IOKitConnection::shared().callOn(
            fGeneration, IOKitSim::SimulatorChannel::request(IOKitSim::Op::ServiceClose, fID),
            kIOReturnNotAttached);
    }
}

} // namespace IOKitClient
