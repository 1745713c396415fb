#include <IOKit/client/ConnectionObject.h>

#include <IOKit/client/IOKitConnection.h>

namespace IOKitClient {

void ConnectionObject::portNameDied(mach_port_name_t) {
    if (close()) {
        // A connection of a lost simulator ends here alone.
        IOKitConnection::shared().callOn(
            fGeneration, IOKitSim::SimulatorChannel::request(IOKitSim::Op::ServiceClose, fID),
            kIOReturnNotAttached);
    }
}

} // namespace IOKitClient
