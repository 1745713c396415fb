/*
 * Closes a connection in the server when its name dies, waiting for an answer only if the server
 * has not already ended it.
 */
#include <IOKit/client/ConnectionObject.h>

#include <IOKit/client/IOKitConnection.h>

#include <poll.h>

namespace IOKitClient {

bool ConnectionObject::endedByServer() const {
    if (!fEnding) {
        return false;
    }
    pollfd end{fEnding.get(), POLLIN, 0};
    // The zero timeout makes this a check that does not block.
    return ::poll(&end, 1, 0) == 1 && (end.revents & (POLLHUP | POLLIN | POLLERR)) != 0;
}

void ConnectionObject::tellServerClosed() const {
    const auto request = IOKitServer::ServerChannel::request(IOKitServer::Op::ServiceClose, fID);
    if (endedByServer()) {
        IOKitConnection::shared().postOn(fGeneration, request);
    } else {
        // A connection of a lost server ends here alone.
        IOKitConnection::shared().callOn(fGeneration, request, kIOReturnNotAttached);
    }
}

void ConnectionObject::portNameDied(mach_port_name_t) {
    // The exchange in close() lets one caller through, so the server is not told twice.
    if (close()) {
        tellServerClosed();
    }
}

} // namespace IOKitClient
