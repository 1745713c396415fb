#pragma once

// The registry's requests: matching, an entry's class, ID, properties and neighbours,
// and properties set on a user-client service.

#include "Reply.h"
#include "Request.h"

namespace IOKitServer {

class RegistryEntry;
class RequestTable;
class Server;
struct ClientSession;

class RegistryRequests {
public:
    static void addHandlers(RequestTable& table);

private:
    using EntryHandler = Reply (*)(RegistryEntry& entry, Request& request);
    // A request on one entry; a name the client still holds for an entry that has
    // terminated finds none.
    template <EntryHandler handler>
    static Reply onEntry(Server& server, ClientSession& session, Request& request);

    static Reply match(Server& server, ClientSession& session, Request& request);
    static Reply conformsTo(RegistryEntry& entry, Request& request);
    static Reply className(RegistryEntry& entry, Request& request);
    static Reply entryID(RegistryEntry& entry, Request& request);
    static Reply copyProperty(RegistryEntry& entry, Request& request);
    static Reply copyProperties(RegistryEntry& entry, Request& request);
    static Reply children(RegistryEntry& entry, Request& request);
    static Reply descendants(RegistryEntry& entry, Request& request);
    static Reply parent(RegistryEntry& entry, Request& request);
    // Judged by who sends it before the entry is looked at.
    static Reply setProperties(Server& server, ClientSession& session, Request& request);
    static Reply setEntryProperties(RegistryEntry& entry, Request& request);
};

} // namespace IOKitServer
