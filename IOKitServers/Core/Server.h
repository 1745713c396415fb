#pragma once

// The core of an I/O Kit server, whatever world is behind it: the listening socket, one
// session per client process, the dispatch of the protocol's requests, the registry, the
// user-client connections with their data queues, and matching notifications. A world
// (World.h) brings the devices (Device.h) and tells the core of arrivals, departures and
// what a device posts; everything runs on the thread that calls run().

#include "ClientSession.h"
#include "EventLoop.h"
#include "ListeningSocket.h"
#include "Registry.h"
#include "Reply.h"
#include "Request.h"
#include "ResourceBounds.h"

#include <System/ErrorOr.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace IOKitServer {

class Device;
class World;

class Server {
public:
    // Its loop's timers and now() on `clock`, which must outlive the server.
    explicit Server(World& world,
                    const Platform::MonotonicClock& clock = Platform::MonotonicClock::steady());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Creates the socket's folder if needed and listens on `path` (mode 0666).
    Platform::ErrorOr<void> listen(const std::string& path);
    // Serves until requestStop(); an error when the loop failed.
    Platform::ErrorOr<void> run();
    // Async-signal-safe.
    void requestStop() { fLoop.requestStop(); }

    // Seconds since the server started, on one clock for the whole run.
    double now() const { return fLoop.now(); }
    // For a world's own timers and descriptors.
    EventLoop& loop() { return fLoop; }
    Registry& registry() { return fRegistry; }
    const Registry& registry() const { return fRegistry; }
    World& world() { return fWorld; }

    // --- Arrivals and departures, as a world reports them ---
    // `device` arrives with its USB device entry `usbTree` (its driver's entries below it):
    // the tree goes below the root and matching notifications are sent.
    void arrive(Device& device, const std::shared_ptr<RegistryEntry>& usbTree);
    // `device` leaves the bus: its listeners learn it (code 1 on their queues), its entries
    // terminate, its exclusive open ends. Its connections stay, dead, until closed.
    void depart(Device& device);
    // Another driver takes a device that stays on the bus: the old driver's listeners are
    // stopped and its entries replaced by `driverTree` below the USB device entry.
    void replaceDriver(Device& device,
                       const std::vector<std::shared_ptr<RegistryEntry>>& driverTree);
    // Entries the device's driver posts to every live connection's data queue.
    void post(Device& device, const std::vector<std::vector<uint8_t>>& entries);

    // --- Sessions ---
    // A reply that a world deferred (Reply::later()); dropped when the session has gone.
    void sendReply(uint64_t session, const Reply& reply);
    bool hasSession(uint64_t session) const { return fSessions.count(session) != 0; }
    size_t sessionCount() const { return fSessions.size(); }
    // A fresh ID for a session, port, notification, connection or plug-in.
    uint64_t makeObjectID() { return fNextObjectID++; }

    // The sessions that one ordinary user may hold at once.
    static constexpr size_t kMaxSessionsPerUser = ResourceBounds::kMaxSessionsPerUser;
    // Whether `peer`'s user may take `more` besides what the user holds already; a
    // privileged peer always may.
    bool mayHold(const PeerCredentials& peer, const ResourceBounds::Usage& more) const;
    const ResourceBounds& bounds() const { return fBounds; }

private:
    void acceptClient();
    // Stops watching the listener while accept() finds no descriptor.
    void pauseListener();
    void resumeListener();
    size_t sessionsOf(uid_t uid) const;
    static Platform::ErrorOr<PeerCredentials> readPeer(int socket);
    void serveClient(uint64_t session);
    void send(uint64_t session, const Reply& reply);
    void endSession(uint64_t session);
    void announce(const std::vector<RegistryEntry*>& published);
    void stopListeners(Device& device);
    // Ends the connections whose service has terminated, as the kernel ends a terminated
    // service's user clients: their clients learn it without a round trip.
    void endConnections(Device& device);
    void noteUserClient(Device& device, const std::vector<RegistryEntry*>& published);

    static constexpr double kListenerRetrySeconds = 1;

    World& fWorld;
    ResourceBounds fBounds;
    EventLoop fLoop;
    ListeningSocket fListener;
    EventLoopWatch fListenerWatch;
    EventLoopTimer fListenerRetry;
    Registry fRegistry;
    // A session's watch on the loop, kept with it.
    struct Client {
        std::unique_ptr<ClientSession> session;
        EventLoopWatch watch;
    };
    std::map<uint64_t, Client> fSessions;
    uint64_t fNextObjectID = 1;
    std::vector<uint8_t> fBuffer;
};

} // namespace IOKitServer
