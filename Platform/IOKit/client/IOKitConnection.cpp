/*
 * Holds the process's one channel to the server and numbers each successful connection with a
 * generation. Server IDs have meaning only together with the generation they came from. New work
 * goes through call(), which reconnects when the channel is lost or the socket path has changed;
 * work on an existing ID goes through callOn or postOn, which refuse another generation. The lock
 * guards the channel, generation and path, and requests are made outside it on a shared copy of
 * the channel.
 */
#include <IOKit/client/IOKitConnection.h>

#include <cstdlib>

namespace IOKitClient {

using Platform::Mach::PortNameSpace;

IOKitConnection& IOKitConnection::shared() {
    // Never destroyed: names may die (and talk to the server) during exit.
    static IOKitConnection* connection = new IOKitConnection();
    return *connection;
}

bool IOKitConnection::samePath() {
    const char* path = ::secure_getenv(IOKitServer::kSocketEnvironmentVariable);
    std::lock_guard lock(fLock);
    // An unset or empty variable stands for the default path.
    return (path != nullptr && *path != '\0') ? fPath == path
                                              : fPath == IOKitServer::kDefaultSocketPath;
}

// Both values are read under one lock, so they belong together. The returned pointer keeps the
// channel alive even if another thread replaces it.
std::shared_ptr<IOKitServer::ServerChannel> IOKitConnection::channel(Generation* generation) {
    std::lock_guard lock(fLock);
    if (generation != nullptr) {
        *generation = fGeneration;
    }
    return fChannel;
}

IOReturn IOKitConnection::connect() {
    // Held through the whole attempt: of two threads that notice a loss, the second finds the new
    // channel and returns without connecting again.
    std::lock_guard lock(fLock);
    const std::string path = IOKitServer::ServerChannel::socketPath();
    if (fChannel && fChannel->isConnected() && path == fPath) {
        return kIOReturnSuccess;
    }
    auto channel = std::make_shared<IOKitServer::ServerChannel>();
    if (!channel->connect(path)) {
        // The generation stays as it was, but with no channel callOn refuses it all the same.
        fChannel.reset();
        return kIOReturnNotResponding;
    }
    fChannel = std::move(channel);
    // Cuts off IDs from before: if the server restarts and generation 1 becomes 2, callOn with 1
    // gets the stale status instead of reaching an unrelated object with the same ID.
    ++fGeneration;
    fPath = path;
    return kIOReturnSuccess;
}

IOKitServer::ServerChannel::Reply IOKitConnection::call(const IOKitServer::MessageWriter& request,
                                                        int fd, Generation* madeOn) {
    Generation generation = 0;
    auto current = channel(&generation);
    // A server lost, or another one named in the environment: connect (again).
    if (!current || !current->isConnected() || !samePath()) {
        if (connect() != kIOReturnSuccess) {
            IOKitServer::ServerChannel::Reply lost;
            lost.status = kIOReturnNotResponding;
            return lost;
        }
        // Read again so that the generation reported to the caller is that of the channel used.
        current = channel(&generation);
    }
    if (madeOn != nullptr) {
        *madeOn = generation;
    }
    if (!current) {
        // Lost again between connecting and asking.
        IOKitServer::ServerChannel::Reply lost;
        lost.status = kIOReturnNotResponding;
        return lost;
    }
    return current->call(request, fd);
}

IOKitServer::ServerChannel::Reply IOKitConnection::callOn(Generation generation,
                                                          const IOKitServer::MessageWriter& request,
                                                          IOReturn stale, int fd) {
    Generation current = 0;
    const auto live = channel(&current);
    // The caller picks the refusal that suits its object: notification ports pass
    // kIOReturnNoDevice, connections kIOReturnNotAttached.
    if (!live || current != generation || !live->isConnected()) {
        IOKitServer::ServerChannel::Reply refused;
        refused.status = stale;
        return refused;
    }
    // Should the channel be lost meanwhile, it refuses by itself: a channel never
    // reconnects, so this request cannot reach another server.
    return live->call(request, fd);
}

void IOKitConnection::postOn(Generation generation, const IOKitServer::MessageWriter& request) {
    Generation current = 0;
    const auto live = channel(&current);
    // A request for another generation is dropped silently, as there is no reply to carry a
    // status.
    if (live && current == generation && live->isConnected()) {
        live->post(request);
    }
}

// True only for the moment of asking; the channel may be lost right after, so callers still have
// to handle a failed call.
bool IOKitConnection::isLive(Generation generation) {
    Generation current = 0;
    const auto live = channel(&current);
    return live && current == generation && live->isConnected();
}

mach_port_t IOKitConnection::nameForEntry(uint64_t id, Generation generation) {
    if (id == 0) {
        return MACH_PORT_NULL;
    }
    // The generation is part of the key, so entry 7 of a lost server and entry 7 of its successor
    // do not share a name.
    return PortNameSpace::shared().insertSendRight(
        keyFor(kRegistryEntryKind, generation, id),
        [id, generation] { return std::make_shared<RegistryEntryObject>(id, generation); });
}

std::shared_ptr<RegistryEntryObject> IOKitConnection::entry(mach_port_t name) {
    return PortNameSpace::shared().lookUp<RegistryEntryObject>(name);
}

std::vector<uint64_t> IOKitConnection::readIDList(IOKitServer::MessageReader& reader) {
    const uint32_t count = reader.get<uint32_t>();
    std::vector<uint64_t> ids;
    // Tested before reserving, so a wrong count cannot ask for huge memory. With 24 bytes left, 24
    // / 8 = 3 IDs fit and a count of 5 is refused.
    if (count > reader.remaining() / sizeof(uint64_t)) {
        // More than came: the reader fails, and with it the reply, rather than read as none.
        reader.getBytes(static_cast<size_t>(count) * sizeof(uint64_t));
        return ids;
    }
    ids.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        ids.push_back(reader.get<uint64_t>());
    }
    return ids;
}

} // namespace IOKitClient
