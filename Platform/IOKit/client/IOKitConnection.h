#pragma once

// The process's one link to the simulator and the naming of what it hands back.
//
// Each channel to a simulator has a generation. Everything the client names (entries,
// iterators, connections, notification ports, plug-ins) remembers the generation it was
// made on, and its requests go out on that channel only: IDs from a simulator that has
// since been lost mean nothing to the one that replaced it, and may even name its
// unrelated entries.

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

    // One request that is about no earlier object, and its reply; connects first when
    // needed. `madeOn`, when given, receives the generation of the channel that answered,
    // for whatever the reply names.
    IOKitSim::SimulatorChannel::Reply call(const IOKitSim::MessageWriter& request, int fd = -1,
                                           Generation* madeOn = nullptr);
    // One request about an object made on `generation`. When that channel is no longer
    // the live one, nothing is sent and the reply carries `stale`.
    IOKitSim::SimulatorChannel::Reply callOn(Generation generation,
                                             const IOKitSim::MessageWriter& request, IOReturn stale,
                                             int fd = -1);
    // The same for a request that wants no reply: sent, not waited for.
    void postOn(Generation generation, const IOKitSim::MessageWriter& request);
    // Whether objects made on `generation` can still be asked about.
    bool isLive(Generation generation);

    // A name for a registry entry of `generation`: the same name with one more user
    // reference while the process holds one already.
    static mach_port_t nameForEntry(uint64_t id, Generation generation);
    // The entry behind a name, or null.
    static std::shared_ptr<RegistryEntryObject> entry(mach_port_t name);
    static std::vector<uint64_t> readIDList(IOKitSim::MessageReader& reader);

private:
    std::mutex fLock; // guards (re)connecting only
    std::shared_ptr<IOKitSim::SimulatorChannel> fChannel;
    Generation fGeneration = 0; // fChannel's; 0 before the first connection
    std::string fPath;          // where fChannel leads
    std::shared_ptr<IOKitSim::SimulatorChannel> channel(Generation* generation);
    bool samePath();
};

} // namespace IOKitClient
