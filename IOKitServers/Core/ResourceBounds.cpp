/*
 * Turns a descriptor limit into one bound for all ordinary users together and one for a single
 * user, adds up what a session holds, and decides whether a user may take more. No running counts
 * are kept here: the caller sums usageOf over the sessions and passes the totals to allows, so
 * nothing has to be given back when a session ends.
 */
#include "ResourceBounds.h"

#include "ClientSession.h"

#include <algorithm>
#include <sys/resource.h>

namespace IOKitServer {

namespace {

// Descriptors the server holds whatever its clients do: its listener, the loop's pipe,
// the log, a world's monitor and its cards' nodes.
constexpr size_t kOwnDescriptors = 32;
constexpr size_t kMaxDescriptorsPerUser = 256;

} // namespace

ResourceBounds::Usage& ResourceBounds::Usage::operator+=(const Usage& other) {
    descriptors += other.descriptors;
    connections += other.connections;
    plugins += other.plugins;
    notifications += other.notifications;
    matchingBytes += other.matchingBytes;
    queueBytes += other.queueBytes;
    return *this;
}

ResourceBounds::ResourceBounds(size_t descriptorLimit) {
    // A quarter is kept for root, whose sessions and connections are never refused.
    const size_t reserved = std::max<size_t>(16, descriptorLimit / 4) + kOwnDescriptors;
    // With a limit of 1024, 256 + 32 = 288 are reserved, which leaves 736 for the users together
    // and 736 / 4 = 184 for one. A limit of 40 reserves 48, so the users get 0, and allows then
    // refuses any request for a descriptor.
    fForUsers = descriptorLimit > reserved ? descriptorLimit - reserved : 0;
    fPerUser = std::min(kMaxDescriptorsPerUser, std::max<size_t>(fForUsers / 4, 1));
}

ResourceBounds ResourceBounds::forThisProcess() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return ResourceBounds(1024);
    }
    return ResourceBounds(static_cast<size_t>(limit.rlim_cur));
}

ResourceBounds::Usage ResourceBounds::usageOf(const ClientSession& session) {
    Usage usage;
    usage.descriptors = 1 + session.notificationPorts.size();
    for (const auto& [id, connection] : session.connections) {
        usage.descriptors += connection->descriptorCount();
        usage.queueBytes += connection->queueBytes();
    }
    usage.connections = session.connections.size();
    usage.plugins = session.plugins.size();
    usage.notifications = session.notifications.size();
    for (const auto& [id, notification] : session.notifications) {
        usage.matchingBytes += notification.encodedSize;
    }
    return usage;
}

bool ResourceBounds::allows(const Usage& held, const Usage& more, size_t allDescriptors) const {
    Usage after = held;
    after += more;
    // Reaching a bound exactly is allowed. allDescriptors must not include `more` yet, or it would
    // count twice.
    return after.descriptors <= fPerUser && allDescriptors + more.descriptors <= fForUsers &&
           after.connections <= kMaxConnectionsPerUser && after.plugins <= kMaxPluginsPerUser &&
           after.notifications <= kMaxNotificationsPerUser &&
           after.matchingBytes <= kMaxMatchingBytesPerUser &&
           after.queueBytes <= kMaxQueueBytesPerUser;
}

} // namespace IOKitServer
