#pragma once

// The registry's requests: matching, an entry's class, ID, properties and neighbours,
// and properties set on a user-client service.

#include "Reply.h"
#include "Request.h"

namespace IOKitServer {

class Registry;
class RegistryEntry;

class RegistryRequests {
public:
    static Reply handle(Registry& registry, Request& request);

private:
    static Reply onEntry(RegistryEntry& entry, Request& request);
    static Reply descendants(RegistryEntry& entry, Request& request);
    static Reply setProperties(RegistryEntry& entry, Request& request);
};

} // namespace IOKitServer
