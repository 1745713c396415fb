#pragma once

// One request as the core's handlers see it: its header, a reader over its fields and
// the descriptor that came with it (a handler that keeps it moves it out).

#include <IOKit/protocol/MessageReader.h>
#include <IOKit/protocol/ServerProtocol.h>
#include <System/FileDescriptor.h>

namespace IOKitServer {

struct Request {
    RequestHeader header;
    MessageReader fields;
    Platform::FileDescriptor descriptor;
};

} // namespace IOKitServer
