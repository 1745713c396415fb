// Notification ports and matching notifications, delivered on a run loop.

#include <IOKit/IOKitLib.h>

#include <IOKit/client/CFPropertyBridge.h>
#include <IOKit/client/IOKitConnection.h>
#include <IOKit/client/NotificationPort.h>
#include <IOKit/protocol/MessageSocket.h>
#include <Mach/PortNameSpace.h>

#include <cstring>

using IOKitClient::IOKitConnection;
using IOKitClient::IteratorObject;
using IOKitServer::Op;
using IOKitServer::ServerChannel;
using Platform::Mach::PortNameSpace;

// Makes a socket pair, sends one end to the server with the create request and keeps the other in
// the new port object. The master port plays no part. Null is returned when the pair, the call or
// the reply fails.
IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort) {
    (void)masterPort;
    auto pair = IOKitServer::MessageSocket::pair();
    if (!pair) {
        return nullptr;
    }
    auto [ours, theirs] = pair.releaseValue();
    IOKitClient::Generation generation = 0;
    // The generation records which channel the port was created on. The port's ID means something
    // only there, so later requests for this port go through callOn with this generation.
    auto reply = IOKitConnection::shared().call(
        ServerChannel::request(Op::NotificationPortCreate, 0), theirs.get(), &generation);
    if (reply.status != kIOReturnSuccess) {
        return nullptr;
    }
    const uint64_t id = reply.fields.get<uint64_t>();
    // Checked after the read, since a reply too short to hold the ID is noticed only by reading
    // it.
    if (!reply.fields.ok()) {
        return nullptr;
    }
    return new IONotificationPort(id, generation, std::move(ours));
}

void IONotificationPortDestroy(IONotificationPortRef notify) {
    if (notify == nullptr) {
        return;
    }
    // A port of a server since lost is only freed here.
    IOKitConnection::shared().callOn(
        notify->generation(), ServerChannel::request(Op::NotificationPortDestroy, notify->id()),
        kIOReturnNoDevice);
    notify->destroy();
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify) {
    return notify != nullptr ? notify->runLoopSource() : nullptr;
}

// Registers the dictionary with the server, wraps the returned entry IDs in an iterator, gives
// that a port name and attaches it to the notification port.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const io_name_t notificationType,
                                               CFDictionaryRef matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification) {
    // Must come before the release below, which may drop the last reference to the dictionary. A
    // null dictionary becomes an empty optional and is refused with the other bad arguments.
    auto value =
        matching != nullptr ? IOKitClient::CFPropertyBridge::fromCF(matching) : std::nullopt;
    if (matching != nullptr) {
        CFRelease(matching); // consumed on every path
    }
    // Tested only after the release, so that a call with bad arguments consumes `matching` as
    // well.
    if (notifyPort == nullptr || notificationType == nullptr || notification == nullptr || !value ||
        !value->isDictionary()) {
        return kIOReturnBadArgument;
    }
    // Arrivals are what the simulated registry reports; terminations are not.
    if (std::strcmp(notificationType, kIOFirstMatchNotification) != 0 &&
        std::strcmp(notificationType, kIOMatchedNotification) != 0 &&
        std::strcmp(notificationType, kIOPublishNotification) != 0 &&
        std::strcmp(notificationType, kIOFirstPublishNotification) != 0) {
        return kIOReturnUnsupported;
    }
    auto request = ServerChannel::request(Op::AddMatchingNotification, notifyPort->id());
    value->encode(request);
    auto reply =
        IOKitConnection::shared().callOn(notifyPort->generation(), request, kIOReturnNoDevice);
    if (reply.status != kIOReturnSuccess) {
        return reply.status;
    }
    const uint64_t id = reply.fields.get<uint64_t>();
    // The reply holds the notification's ID and then the entries already present, so the two reads
    // must stay in this order. The one check below covers both.
    auto present = IOKitConnection::readIDList(reply.fields);
    if (!reply.fields.ok()) {
        return kIOReturnIPCError;
    }
    // Seeded with the present entries, so the caller finds existing services by draining the
    // iterator it gets back.
    auto iterator =
        std::make_shared<IteratorObject>(std::move(present), notifyPort->generation(), id);
    const io_iterator_t name = PortNameSpace::shared().insertSendRight(iterator);
    if (name == MACH_PORT_NULL) {
        return kIOReturnNoResources;
    }
    // The port gets the name beside the object because the callback takes an io_iterator_t, not an
    // IteratorObject.
    notifyPort->add(id, iterator, name, callback, refCon);
    *notification = name;
    return kIOReturnSuccess;
}
