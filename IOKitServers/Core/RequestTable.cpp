#include "RequestTable.h"

#include <IOKit/IOReturn.h>

#include <cstdio>
#include <cstdlib>

namespace IOKitServer {

void RequestTable::add(Op op, Handler handler) {
    const auto index = static_cast<size_t>(op);
    // Only a fault in the families' own code gets here, at the table's making: a server
    // that served some requests by the wrong handler would be worse than none.
    if (index >= fHandlers.size() || fHandlers[index] != nullptr) {
        std::fprintf(stderr, "request table: operation %zu %s\n", index,
                     index >= fHandlers.size() ? "beyond the table" : "handled twice");
        std::abort();
    }
    fHandlers[index] = handler;
}

RequestTable::Handler RequestTable::handlerOf(Op op) const {
    const auto index = static_cast<size_t>(op);
    return index < fHandlers.size() ? fHandlers[index] : nullptr;
}

Reply RequestTable::dispatch(Server& server, ClientSession& session, Request& request) const {
    const Handler handler = handlerOf(request.header.op);
    return handler != nullptr ? handler(server, session, request) : Reply(kIOReturnUnsupported);
}

} // namespace IOKitServer
