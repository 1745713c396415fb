#pragma once

// What the server keeps for one connected client process; all of it goes when the
// client disconnects.

#include "PeerCredentials.h"
#include "USBPlugIn.h"
#include "UserClientConnection.h"

#include <IOKit/protocol/PropertyValue.h>
#include <System/FileDescriptor.h>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>

namespace IOKitServer {

struct MatchingNotification {
    uint64_t id = 0;
    uint64_t port = 0;
    PropertyValue matching;
    size_t encodedSize = 0; // as it came, what the user is counted for
};

struct ClientSession {
    uint64_t id = 0;
    Platform::FileDescriptor socket;
    uid_t uid = 0; // the client's user, from its socket
    PeerCredentials peer;
    std::map<uint64_t, Platform::FileDescriptor> notificationPorts;
    std::map<uint64_t, MatchingNotification> notifications; // in the order they were made
    std::map<uint64_t, std::unique_ptr<UserClientConnection>> connections;
    std::map<uint64_t, std::shared_ptr<USBPlugIn>> plugins;
};

} // namespace IOKitServer
