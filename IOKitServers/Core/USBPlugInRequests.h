#pragma once

// The USB plug-in on an IOUSBDevice entry: its interfaces, the exclusive open of the
// device and of its interface, and re-enumeration, which the world carries out.

#include "Reply.h"
#include "Request.h"

#include <cstdint>
#include <memory>

namespace IOKitServer {

class RequestTable;
class Server;
struct ClientSession;
struct USBPlugIn;

class USBPlugInRequests {
public:
    static void addHandlers(RequestTable& table);

private:
    using PluginHandler = Reply (*)(Server& server, ClientSession& session,
                                    const std::shared_ptr<USBPlugIn>& plugin, Request& request);
    // What a request on a plug-in needs before its handler runs.
    enum class Needs {
        Plugin,                 // one of the session's plug-ins
        LiveDevice,             // and its device still the one it was made for
        PrivilegeAndLiveDevice, // and, before that, a privileged peer
    };
    template <PluginHandler handler, Needs needs>
    static Reply onPlugin(Server& server, ClientSession& session, Request& request);

    static Reply create(Server& server, ClientSession& session, Request& request);
    static Reply queryInterface(Server& server, ClientSession& session,
                                const std::shared_ptr<USBPlugIn>& plugin, Request& request);
    static Reply destroy(Server& server, ClientSession& session,
                         const std::shared_ptr<USBPlugIn>& plugin, Request& request);
    static Reply openDevice(Server& server, ClientSession& session,
                            const std::shared_ptr<USBPlugIn>& plugin, Request& request);
    static Reply closeDevice(Server& server, ClientSession& session,
                             const std::shared_ptr<USBPlugIn>& plugin, Request& request);
    static Reply openInterface(Server& server, ClientSession& session,
                               const std::shared_ptr<USBPlugIn>& plugin, Request& request);
    static Reply closeInterface(Server& server, ClientSession& session,
                                const std::shared_ptr<USBPlugIn>& plugin, Request& request);
    static Reply interfaceDevice(Server& server, ClientSession& session,
                                 const std::shared_ptr<USBPlugIn>& plugin, Request& request);
    // Answered later when the world re-enumerates off the server's thread.
    static Reply reenumerate(Server& server, ClientSession& session,
                             const std::shared_ptr<USBPlugIn>& plugin, Request& request);
};

} // namespace IOKitServer
