#include <IOKit/client/IOKitConnection.h>

#include <cstdlib>

namespace IOKitClient {

using Platform::Mach::PortKey;
using Platform::Mach::PortNameSpace;

IOKitConnection& IOKitConnection::shared() {
    // Never destroyed: names may die (and talk to the simulator) during exit.
    static IOKitConnection* connection = new IOKitConnection();
    return *connection;
}

bool IOKitConnection::samePath() {
    const char* path = std::getenv(IOKitSim::kSocketEnvironmentVariable);
    std::lock_guard lock(fLock);
    return (path != nullptr && *path != '\0') ? fPath == path
                                              : fPath == IOKitSim::kDefaultSocketPath;
}

std::shared_ptr<IOKitSim::SimulatorChannel> IOKitConnection::channel() {
    std::lock_guard lock(fLock);
    return fChannel;
}

IOReturn IOKitConnection::connect() {
    std::lock_guard lock(fLock);
    const std::string path = IOKitSim::SimulatorChannel::socketPath();
    if (fChannel && fChannel->isConnected() && path == fPath) {
        return kIOReturnSuccess;
    }
    auto channel = std::make_shared<IOKitSim::SimulatorChannel>();
    std::string error;
    if (!channel->connect(path, error)) {
        fChannel.reset();
        return kIOReturnNotResponding;
    }
    fChannel = std::move(channel);
    fPath = path;
    return kIOReturnSuccess;
}

IOKitSim::SimulatorChannel::Reply IOKitConnection::call(const IOKitSim::MessageWriter& request,
                                                        int fd) {
    auto current = channel();
    // A simulator lost, or another one named in the environment: connect (again).
    if (!current || !current->isConnected() || !samePath()) {
        if (connect() != kIOReturnSuccess) {
            IOKitSim::SimulatorChannel::Reply lost;
            lost.status = kIOReturnNotResponding;
            return lost;
        }
        current = channel();
    }
    return current->call(request, fd);
}

mach_port_t IOKitConnection::nameForEntry(uint64_t id) {
    if (id == 0) {
        return MACH_PORT_NULL;
    }
    return PortNameSpace::shared().insertSendRight(PortKey{kRegistryEntryKind, id}, [id] {
        return std::make_shared<RegistryEntryObject>(id);
    });
}

std::shared_ptr<RegistryEntryObject> IOKitConnection::entry(mach_port_t name) {
    return PortNameSpace::shared().lookUp<RegistryEntryObject>(name);
}

std::vector<uint64_t> IOKitConnection::readIDList(IOKitSim::MessageReader& reader) {
    const uint32_t count = reader.get<uint32_t>();
    std::vector<uint64_t> ids;
    if (count > reader.remaining() / sizeof(uint64_t)) {
        return ids;
    }
    ids.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        ids.push_back(reader.get<uint64_t>());
    }
    return ids;
}

} // namespace IOKitClient
