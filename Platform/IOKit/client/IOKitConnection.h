#pragma once

// The process's one link to the simulator and the naming of what it hands back.

#include <IOKit/IOReturn.h>
#include <IOKit/client/ConnectionObject.h>
#include <IOKit/client/IteratorObject.h>
#include <IOKit/client/MasterPortObject.h>
#include <IOKit/client/NameKind.h>
#include <IOKit/client/RegistryEntryObject.h>
#include <IOKit/sim/SimulatorChannel.h>
#include <Mach/PortNameSpace.h>
#include <Mach/mach.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace IOKitClient {

class IOKitConnection {
public:
    static IOKitConnection& shared();

    // Connects when not yet connected (or after the simulator was lost and has come
    // back). kIOReturnSuccess, or kIOReturnNotResponding when it cannot be reached.
    IOReturn connect();

    // One request and its reply; connects first when needed.
    IOKitSim::SimulatorChannel::Reply call(const IOKitSim::MessageWriter& request, int fd = -1);

    // A name for a registry entry: the same name with one more user reference while the
    // process holds one already.
    static mach_port_t nameForEntry(uint64_t id);
    // The entry behind a name, or null.
    static std::shared_ptr<RegistryEntryObject> entry(mach_port_t name);
    static std::vector<uint64_t> readIDList(IOKitSim::MessageReader& reader);

private:
    std::mutex fLock; // guards (re)connecting only
    std::shared_ptr<IOKitSim::SimulatorChannel> fChannel;
    std::string fPath; // where fChannel leads
    std::shared_ptr<IOKitSim::SimulatorChannel> channel();
    bool samePath();
};

} // namespace IOKitClient
