#include <IOKit/client/ConnectionObject.h>

#include <IOKit/client/IOKitConnection.h>

namespace IOKitClient {

void ConnectionObject::portNameDied(mach_port_name_t) {
    if (close()) {
        IOKitConnection::shared().call(
            IOKitSim::SimulatorChannel::request(IOKitSim::Op::ServiceClose, fID));
    }
}

} // namespace IOKitClient
