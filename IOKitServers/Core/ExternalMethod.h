#pragma once

// An external method call as the core hands it to a device's driver, and the driver's
// answer as one value. The core has checked the counts against the protocol's limits.

#include <IOKit/IOReturn.h>
#include <IOKit/protocol/ServerProtocol.h>

#include <cstdint>
#include <vector>

namespace IOKitServer {

struct ExternalMethodCall {
    MethodCall shape;
    const uint64_t* scalars;  // shape.scalarInputCount of them
    const uint8_t* structure; // shape.structureInputSize bytes
    // False once the service the connection was opened on has gone: the driver answers
    // kIOReturnNotAttached (and may still log the call).
    bool serviceLive;
    double now; // on the server's clock
};

struct ExternalMethodResult {
    int32_t status = kIOReturnSuccess;
    uint32_t scalarCount = 0;
    uint64_t scalars[kMaxScalarCount] = {};
    std::vector<uint8_t> structure; // at most the call's structure output capacity
};

} // namespace IOKitServer
