/*
 * Accepts clients on a listening socket, serves their requests one message at a time and tells
 * them of devices that arrive or change drivers. A request goes from serveClient through the
 * dispatcher to a handler, and its reply returns through send, at once or, when deferred, later
 * through sendReply. Sessions live in fSessions and are found by ID, because one may have ended
 * since the ID was taken. New device entries go into the registry first, and announce then matches
 * them against the sessions' notifications. All of this runs on the event loop's thread, so the
 * shared state has no locks.
 */
#include "Server.h"

#include "Device.h"
#include "ReceivedDescriptor.h"
#include "RequestDispatcher.h"
#include "World.h"

#include <IOKit/IOReturn.h>
#include <IOKit/protocol/MessageSocket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace IOKitServer {

namespace {

// The code's four bytes in the machine's own byte order, as one entry for a data queue.
std::vector<uint8_t> codeEntry(uint32_t code) {
    std::vector<uint8_t> bytes(sizeof(code));
    std::memcpy(bytes.data(), &code, sizeof(code));
    return bytes;
}

} // namespace

Server::Server(World& world, const Platform::MonotonicClock& clock)
    : fWorld(world), fBounds(ResourceBounds::forThisProcess()), fLoop(clock),
      fBuffer(kMaxMessageSize) {}

Server::~Server() {
    // Connections unhook themselves from devices the world still holds.
    fSessions.clear();
}

Platform::ErrorOr<void> Server::listen(const std::string& path) {
    ListeningSocket listener = TRY(ListeningSocket::open(path));
    // The old watch goes before the listener it watches is replaced, so the loop is not left
    // watching a closed descriptor. When opening the new path fails, TRY has already returned and
    // the old listener goes on serving.
    fListenerWatch.reset();
    fListener = std::move(listener);
    fListenerWatch = fLoop.watch(fListener.get(), POLLIN, [this](short) { acceptClient(); });
    return {};
}

Platform::ErrorOr<void> Server::run() {
    return fLoop.run();
}

// --- Sessions ------------------------------------------------------------------------

void Server::acceptClient() {
    Platform::FileDescriptor socket(::accept4(fListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket) {
        // The connection that could not be accepted stays queued and keeps the listener readable,
        // so without the pause the loop would wake again and again to no effect.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            pauseListener();
        }
        return;
    }
    auto credentials = readPeer(socket.get());
    if (!credentials) {
        return;
    }
    PeerCredentials peer = credentials.releaseValue();
    // One ordinary user cannot take every descriptor from the others; root, whose daemon
    // must always get in, is not counted.
    ResourceBounds::Usage one;
    // The new session is not in fSessions yet, so its socket is asked for here as the one
    // descriptor to be added.
    one.descriptors = 1;
    if (!peer.privileged && (sessionsOf(peer.uid) >= kMaxSessionsPerUser || !mayHold(peer, one))) {
        return;
    }
    const int size = static_cast<int>(2 * kMaxMessageSize);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    auto session = std::make_unique<ClientSession>();
    session->id = makeObjectID();
    session->socket = std::move(socket);
    session->uid = peer.uid;
    session->peer = std::move(peer);
    const uint64_t id = session->id;
    // The callback holds the ID rather than a pointer, so a late call finds no session instead of
    // a destroyed one. In Client the watch is declared after the session and is therefore
    // destroyed first, before the socket it watches.
    auto watch = fLoop.watch(session->socket.get(), POLLIN, [this, id](short) { serveClient(id); });
    fSessions[id] = Client{std::move(session), std::move(watch)};
}

size_t Server::sessionsOf(uid_t uid) const {
    return static_cast<size_t>(
        std::count_if(fSessions.begin(), fSessions.end(),
                      [uid](const auto& s) { return s.second.session->uid == uid; }));
}

Platform::ErrorOr<PeerCredentials> Server::readPeer(int socket) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return Platform::Error::fromErrno("cannot tell who connected");
    }
    if (length != sizeof(credentials)) {
        return Platform::Error::fromCode(EPROTO, "cannot tell who connected");
    }
    PeerCredentials peer;
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    // The server's own effective user counts as privileged too, so when an ordinary user runs the
    // server, that user's clients are not bounded.
    peer.privileged = credentials.uid == 0 || credentials.uid == ::geteuid();
    // The supplementary groups as they were at connect(); a peer whose groups cannot be
    // read is judged by its user and primary group alone.
    std::vector<gid_t> groups(64);
    // On ERANGE the kernel has put the needed size into length. A peer with 100 groups fails the
    // first call, which has room for 64; length is then 400 bytes, the vector grows to 101, and
    // the second call succeeds and trims it to 100. After four failures the peer is returned
    // without groups.
    for (int attempt = 0; attempt < 4; ++attempt) {
        length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            peer.groups = std::move(groups);
            return peer;
        }
        if (errno != ERANGE) {
            return peer;
        }
        groups.resize(length / sizeof(gid_t) + 1);
    }
    return peer;
}

bool Server::mayHold(const PeerCredentials& peer, const ResourceBounds::Usage& more) const {
    if (peer.privileged) {
        return true;
    }
    // Usage is summed afresh from the live sessions at each call, so there are no counters to keep
    // in step when a port or connection closes. Privileged sessions are left out of both sums.
    ResourceBounds::Usage held;
    size_t allDescriptors = 0;
    for (const auto& [id, client] : fSessions) {
        const ClientSession& other = *client.session;
        if (other.peer.privileged) {
            continue;
        }
        const ResourceBounds::Usage usage = ResourceBounds::usageOf(other);
        allDescriptors += usage.descriptors;
        if (other.peer.uid == peer.uid) {
            held += usage;
        }
    }
    return fBounds.allows(held, more, allDescriptors);
}

void Server::pauseListener() {
    // A pending timer means that the listener is paused already; its deadline is kept rather than
    // pushed back.
    if (fListenerRetry.isPending()) {
        return;
    }
    fListenerWatch.setPaused(true);
    // Descriptors may also come free without a session ending (a port or a connection
    // closed): look again now and then.
    fListenerRetry = fLoop.addTimer(now() + kListenerRetrySeconds, [this] { resumeListener(); });
}

void Server::resumeListener() {
    // Reached from the timer and from endSession, so a retry that is still pending is cancelled
    // when a session's end frees a descriptor earlier.
    fListenerRetry.cancel();
    fListenerWatch.setPaused(false);
}

void Server::serveClient(uint64_t sessionID) {
    const auto it = fSessions.find(sessionID);
    if (it == fSessions.end()) {
        return;
    }
    ClientSession& session = *it->second.session;
    Platform::FileDescriptor receivedFD;
    // A failed receive becomes length 0 and so ends the session just as a closed peer does.
    const size_t length =
        MessageSocket::receive(session.socket.get(), fBuffer.data(), fBuffer.size(), &receivedFD)
            .valueOr(0);
    // Gone, failed, or no request at all.
    if (length < sizeof(RequestHeader)) {
        endSession(sessionID);
        return;
    }
    // Only port sockets are passed on to handlers. Another kind of descriptor is dropped here, but
    // the request that brought it is still served.
    if (receivedFD && !ReceivedDescriptor::isPortSocket(receivedFD.get())) {
        ReceivedDescriptor::drop(receivedFD);
    }
    RequestHeader header{};
    std::memcpy(&header, fBuffer.data(), sizeof(header));
    // fBuffer is shared by the sessions and overwritten by the next message, so nothing that a
    // handler keeps may point into it.
    Request request{header, MessageReader(fBuffer.data() + sizeof(header), length - sizeof(header)),
                    std::move(receivedFD)};
    const Reply reply = RequestDispatcher::dispatch(*this, session, request);
    fWorld.requestServed();
    // The no-reply flag counts only for Op::ServiceClose. Any other operation is answered even
    // with the flag set, unless its reply is deferred.
    if (reply.isDeferred() ||
        ((header.flags & kRequestNoReply) != 0 && header.op == Op::ServiceClose)) {
        return;
    }
    send(sessionID, reply);
    // A client in a burst takes this reply at once and sends its next request within
    // microseconds; one in a sequence says how soon it expects to ask again.
    const std::chrono::microseconds asked{header.flags >> kAwakeWindowShift};
    // The bits of flags from kAwakeWindowShift up give the client's window in microseconds, cut to
    // kLongestAwakeWindow. The burst flag matters only when that window is zero.
    if (asked.count() != 0) {
        fLoop.expectMore(std::min(asked, kLongestAwakeWindow));
    } else if ((header.flags & kRequestInBurst) != 0) {
        fLoop.expectMore();
    }
}

void Server::sendReply(uint64_t session, const Reply& reply) {
    send(session, reply);
}

void Server::send(uint64_t sessionID, const Reply& reply) {
    const auto it = fSessions.find(sessionID);
    if (it == fSessions.end()) {
        return;
    }
    const MessageWriter& message = reply.message();
    // A client that lets its replies pile up is dropped rather than allowed to stall the
    // world for everyone else.
    if (!MessageSocket::send(it->second.session->socket.get(), message.data(), message.size(),
                             reply.descriptor(), false)) {
        endSession(sessionID);
    }
}

void Server::endSession(uint64_t id) {
    const auto it = fSessions.find(id);
    if (it == fSessions.end()) {
        return;
    }
    // Devices outlive sessions, so an exclusive open held by one of this session's plug-ins must
    // be released here, or the device would stay taken. The comparison with pluginID leaves
    // another plug-in's open alone; 0 means nobody, since object IDs start at 1.
    for (const auto& [pluginID, plugin] : it->second.session->plugins) {
        if (plugin->deviceOpen && plugin->device->openedBy() == pluginID) {
            plugin->device->setOpenedBy(0);
        }
    }
    fSessions.erase(it);
    resumeListener();
}

// --- Arrivals and departures ---------------------------------------------------------

void Server::noteUserClient(Device& device, const std::vector<RegistryEntry*>& published) {
    const auto service = std::find_if(published.begin(), published.end(), [](const auto* entry) {
        return entry->role() == RegistryEntry::Role::UserClientService;
    });
    // 0 records that the published entries hold no user-client service, which also clears the ID
    // of a previous driver.
    device.setUserClientServiceID(service != published.end() ? (*service)->id() : 0);
}

void Server::arrive(Device& device, const std::shared_ptr<RegistryEntry>& usbTree) {
    device.attach(usbTree);
    const auto published = fRegistry.publish(fRegistry.root(), usbTree);
    noteUserClient(device, published);
    announce(published);
}

void Server::stopListeners(Device& device) {
    // Listeners of the driver's connections learn that the device has gone.
    const std::vector<std::vector<uint8_t>> stop{codeEntry(1)};
    const auto connections = device.connections();
    for (UserClientConnection* connection : connections) {
        if (connection->isLive()) {
            connection->post(stop);
        }
    }
}

void Server::endConnections(Device& device) {
    for (UserClientConnection* connection : device.connections()) {
        if (!connection->isLive()) {
            connection->end();
        }
    }
}

void Server::depart(Device& device) {
    if (!device.isAttached()) {
        return;
    }
    // The order matters: stopListeners posts only to live connections and endConnections ends only
    // those no longer live, so the entries must terminate between the two.
    stopListeners(device);
    if (device.usbEntry() != nullptr) {
        fRegistry.terminate(*device.usbEntry());
    }
    device.detach();
    endConnections(device);
}

void Server::replaceDriver(Device& device,
                           const std::vector<std::shared_ptr<RegistryEntry>>& driverTree) {
    if (!device.isAttached() || device.usbEntry() == nullptr) {
        return;
    }
    stopListeners(device);
    RegistryEntry& usb = *device.usbEntry();
    // A copy of the list, so that the walk stays valid should terminating a child change the USB
    // entry's own list.
    const auto children = usb.children();
    for (const auto& child : children) {
        fRegistry.terminate(*child);
    }
    // The entries of all the new subtrees are gathered before announce runs, so a notification
    // that matches entries in several of them gets one message rather than one for each subtree.
    std::vector<RegistryEntry*> published;
    for (const auto& child : driverTree) {
        const auto more = fRegistry.publish(usb, child);
        published.insert(published.end(), more.begin(), more.end());
    }
    noteUserClient(device, published);
    endConnections(device);
    announce(published);
}

void Server::post(Device& device, const std::vector<std::vector<uint8_t>>& entries) {
    const auto connections = device.connections();
    for (UserClientConnection* connection : connections) {
        if (connection->isLive()) {
            connection->post(entries);
        }
    }
}

// Sends one message for each notification with a match: the count, then the entry IDs. If 2 of 5
// published entries match, the count is 2 and two 8-byte IDs follow. A notification without a
// match, or whose port is gone, is passed over. A failed send is ignored and must not end the
// session here, because that would erase from fSessions while it is being walked.
void Server::announce(const std::vector<RegistryEntry*>& published) {
    if (published.empty()) {
        return;
    }
    for (const auto& [sessionID, client] : fSessions) {
        const ClientSession& session = *client.session;
        for (const auto& [notificationID, notification] : session.notifications) {
            std::vector<RegistryEntry*> matched;
            for (RegistryEntry* entry : published) {
                if (Registry::matches(*entry, notification.matching)) {
                    matched.push_back(entry);
                }
            }
            const auto port = session.notificationPorts.find(notification.port);
            if (matched.empty() || port == session.notificationPorts.end()) {
                continue;
            }
            MessageWriter message;
            message.put(
                NotificationMessage{notificationID, static_cast<uint32_t>(matched.size()), 0});
            for (const RegistryEntry* entry : matched) {
                message.put<uint64_t>(entry->id());
            }
            // A client that does not read its notifications must not stall the world.
            (void)::send(port->second.get(), message.data(), message.size(),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }
}

} // namespace IOKitServer
