#pragma once

// What one ordinary user may hold in the server at once. Every descriptor, data queue
// and matching dictionary a client leaves with the server is the server's to keep, so a
// user without bounds could take all of them and shut everyone else out, the root
// daemon among them. The bounds are counted per user over all of the user's sessions,
// and the users together stay below the process's descriptor limit with room kept, so
// that root (never counted) can always connect and be served.

#include <cstddef>

namespace IOKitServer {

struct ClientSession;

class ResourceBounds {
public:
    // What a session holds of what is bounded.
    struct Usage {
        size_t descriptors = 0; // its socket, ports, notification channels, data queues
        size_t connections = 0;
        size_t plugins = 0;
        size_t notifications = 0;
        size_t matchingBytes = 0; // encoded size of the matching dictionaries kept
        size_t queueBytes = 0;    // mapped size of the data queues made

        Usage& operator+=(const Usage& other);
    };

    static constexpr size_t kMaxSessionsPerUser = 64;
    static constexpr size_t kMaxConnectionsPerUser = 128;
    static constexpr size_t kMaxPluginsPerUser = 256;
    static constexpr size_t kMaxNotificationsPerUser = 256;
    // One matching dictionary or message to a service: real ones name a class and a few
    // numbers, well under a kilobyte.
    static constexpr size_t kMaxDictionaryBytes = 16 * 1024;
    static constexpr size_t kMaxMatchingBytesPerUser = 256 * 1024;
    static constexpr size_t kMaxQueueBytesPerUser = 8 * 1024 * 1024;

    // Bounds for a process that may have `descriptorLimit` descriptors open.
    explicit ResourceBounds(size_t descriptorLimit);
    // From the process's own limit (RLIMIT_NOFILE).
    static ResourceBounds forThisProcess();

    static Usage usageOf(const ClientSession& session);

    // Whether a user who holds `held` over all sessions may also take `more`, while all
    // ordinary users together hold `allDescriptors`.
    bool allows(const Usage& held, const Usage& more, size_t allDescriptors) const;

    size_t descriptorsPerUser() const { return fPerUser; }
    size_t descriptorsForUsers() const { return fForUsers; }

private:
    size_t fPerUser;
    size_t fForUsers;
};

} // namespace IOKitServer
