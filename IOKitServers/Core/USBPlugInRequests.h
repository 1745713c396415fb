#pragma once

// The USB plug-in on an IOUSBDevice entry: its interfaces, the exclusive open of the
// device and of its interface, and re-enumeration, which the world carries out.

namespace IOKitServer {

class RequestTable;

class USBPlugInRequests {
public:
    static void addHandlers(RequestTable& table);
};

} // namespace IOKitServer
