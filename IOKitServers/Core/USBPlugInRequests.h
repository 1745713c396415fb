#pragma once

// The USB plug-in on an IOUSBDevice entry: its interfaces, the exclusive open of the
// device and of its interface, and re-enumeration, which the world carries out.

#include "Reply.h"
#include "Request.h"

#include <cstdint>
#include <memory>

namespace IOKitServer {

class Server;
struct ClientSession;
struct USBPlugIn;

class USBPlugInRequests {
public:
    static Reply handle(Server& server, ClientSession& session, Request& request);

private:
    static Reply create(Server& server, ClientSession& session, Request& request);
    static Reply queryInterface(Server& server, USBPlugIn& plugin, Request& request);
    static Reply destroy(Server& server, ClientSession& session, uint64_t plugin);
    static Reply onDevice(Server& server, const ClientSession& session, USBPlugIn& plugin,
                          Request& request);
    static Reply openDevice(Server& server, USBPlugIn& plugin);
    // Answered later when the world re-enumerates off the server's thread.
    static Reply reenumerate(Server& server, uint64_t session,
                             const std::shared_ptr<USBPlugIn>& plugin);
};

} // namespace IOKitServer
