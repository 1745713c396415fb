#pragma once

// The process's one link to the server and the naming of what it hands back.
//
// Each channel to a server has a generation. Everything the client names (entries,
// iterators, connections, notification ports, plug-ins) remembers the generation it was
// made on, and its requests go out on that channel only: IDs from a server that has
// since been lost mean nothing to the one that replaced it, and may even name its
// unrelated entries.

#include <IOKit/IOReturn.h>
#include <IOKit/client/ConnectionObject.h>
#include <IOKit/client/IteratorObject.h>
#include <IOKit/client/MasterPortObject.h>
#include <IOKit/client/NameKind.h>
#include <IOKit/client/RegistryEntryObject.h>
#include <IOKit/protocol/ServerChannel.h>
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

    // Connects when not yet connected (or after the server was lost and has come
    // back). kIOReturnSuccess, or kIOReturnNotResponding when it cannot be reached.
    IOReturn connect();

    // One request that is about no earlier object, and its reply; connects first when
    // needed. `madeOn`, when given, receives the generation of the channel that answered,
    // for whatever the reply names.
    IOKitServer::ServerChannel::Reply call(const IOKitServer::MessageWriter& request, int fd = -1,
                                           Generation* madeOn = nullptr);
    // One request about an object made on `generation`. When that channel is no longer
    // the live one, nothing is sent and the reply carries `stale`.
    IOKitServer::ServerChannel::Reply callOn(Generation generation,
                                             const IOKitServer::MessageWriter& request,
                                             IOReturn stale, int fd = -1);
    // The same for a request that wants no reply: sent, not waited for.
    void postOn(Generation generation, const IOKitServer::MessageWriter& request);
    // Whether objects made on `generation` can still be asked about.
    bool isLive(Generation generation);

    // A name for a registry entry of `generation`: the same name with one more user
    // reference while the process holds one already.
    static mach_port_t nameForEntry(uint64_t id, Generation generation);
    // The entry behind a name, or null.
    static std::shared_ptr<RegistryEntryObject> entry(mach_port_t name);
    static std::vector<uint64_t> readIDList(IOKitServer::MessageReader& reader);

private:
    std::mutex fLock; // guards (re)connecting only
    std::shared_ptr<IOKitServer::ServerChannel> fChannel;
    Generation fGeneration = 0; // fChannel's; 0 before the first connection
    std::string fPath;          // where fChannel leads
    std::shared_ptr<IOKitServer::ServerChannel> channel(Generation* generation);
    bool samePath();
};

} // namespace IOKitClient
