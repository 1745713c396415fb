/*
 * Answers clients' requests to find registry entries, read them, walk the tree and set properties.
 * Apart from matching, each request names its entry by ID in the header; onEntry looks that up and
 * passes a live entry to the handler, or replies kIOReturnNoDevice. Handlers read their arguments
 * from the request's fields and write the answer into the reply's. Setting properties first checks
 * the sender's rights and then goes the same way, ending at the entry's device.
 */
#include "RegistryRequests.h"

#include "ClientSession.h"
#include "ConnectionRequests.h"
#include "Device.h"
#include "IDList.h"
#include "Registry.h"
#include "RequestTable.h"
#include "Server.h"

namespace IOKitServer {

namespace {

using EntryHandler = Reply (*)(RegistryEntry& entry, Request& request);

// A reply of success whose fields `write` puts.
template <typename Write> Reply answer(Write write) {
    Reply reply;
    write(reply.fields());
    return reply;
}

// A request on one entry; a name the client still holds for an entry that has terminated
// finds none.
template <EntryHandler handler> Reply onEntry(Server& server, ClientSession&, Request& request) {
    // The handler is a template argument, so each use of onEntry is a plain function with the
    // signature the table takes, and the handlers need no null check of their own.
    RegistryEntry* entry = server.registry().find(request.header.object);
    return entry != nullptr ? handler(*entry, request) : Reply(kIOReturnNoDevice);
}

Reply match(Server& server, ClientSession&, Request& request) {
    const auto matching = PropertyValue::decode(request.fields);
    // This refuses a value that cannot be decoded. One that decodes but is not a dictionary
    // matches nothing and gets a successful reply with an empty list.
    if (!matching) {
        return Reply(kIOReturnBadArgument);
    }
    Reply reply;
    putIDList(reply.fields(), server.registry().match(*matching));
    return reply;
}

Reply conformsTo(RegistryEntry& entry, Request& request) {
    return answer([&](MessageWriter& out) {
        out.put<uint32_t>(entry.conformsTo(request.fields.getString()) ? 1 : 0);
    });
}

Reply className(RegistryEntry& entry, Request&) {
    return answer([&](MessageWriter& out) { out.putString(entry.className()); });
}

Reply entryID(RegistryEntry& entry, Request&) {
    return answer([&](MessageWriter& out) { out.put<uint64_t>(entry.id()); });
}

Reply copyProperty(RegistryEntry& entry, Request& request) {
    const PropertyValue* value = entry.properties().find(request.fields.getString());
    Reply reply;
    // The flag tells the client whether a value follows, so a missing property is a successful
    // reply of a single zero byte.
    reply.fields().put<uint8_t>(value != nullptr ? 1 : 0);
    if (value != nullptr) {
        value->encode(reply.fields());
    }
    return reply;
}

Reply copyProperties(RegistryEntry& entry, Request&) {
    return answer([&](MessageWriter& out) { entry.properties().encode(out); });
}

Reply children(RegistryEntry& entry, Request&) {
    std::vector<RegistryEntry*> found;
    // The same answer as descendants() gives for options 0: the direct live children.
    Registry::collectDescendants(entry, false, found);
    Reply reply;
    putIDList(reply.fields(), found);
    return reply;
}

Reply descendants(RegistryEntry& entry, Request& request) {
    // Bit 1 asks for the whole way and bit 2 for the direction up. So 0 gives the direct children,
    // 1 the whole subtree, 2 the parent, and 3 all ancestors from the nearest up to the root.
    const uint32_t options = request.fields.get<uint32_t>();
    std::vector<RegistryEntry*> found;
    if ((options & 2) != 0) { // parents
        for (RegistryEntry* p = entry.parent(); p != nullptr; p = p->parent()) {
            found.push_back(p);
            if ((options & 1) == 0) {
                break;
            }
        }
    } else {
        Registry::collectDescendants(entry, (options & 1) != 0, found);
    }
    Reply reply;
    putIDList(reply.fields(), found);
    return reply;
}

Reply parent(RegistryEntry& entry, Request&) {
    return answer([&](MessageWriter& out) {
        // 0 stands for no parent, as with the root; it cannot be mistaken for an entry, since the
        // registry's IDs start far above it.
        out.put<uint64_t>(entry.parent() != nullptr ? entry.parent()->id() : 0);
    });
}

Reply setEntryProperties(RegistryEntry& entry, Request& request) {
    // The order of the checks decides the error: bytes that do not decode give
    // kIOReturnBadArgument on any entry, while a value that decodes but is not a dictionary gives
    // kIOReturnUnsupported unless the entry is a driver's service.
    const auto decoded = PropertyValue::decode(request.fields);
    if (!decoded) {
        return Reply(kIOReturnBadArgument);
    }
    const PropertyValue& properties = *decoded;
    if (entry.role() != RegistryEntry::Role::UserClientService || entry.device() == nullptr) {
        return Reply(kIOReturnUnsupported);
    }
    if (!properties.isDictionary()) {
        return Reply(kIOReturnBadArgument);
    }
    // The device's own status becomes the status of the reply.
    return Reply(entry.device()->setProperties(properties));
}

// Judged by who sends it before the entry is looked at.
Reply setProperties(Server& server, ClientSession& session, Request& request) {
    // A message to a driver's service is the driver's to keep: as much as any user may
    // send it, and from a user who may use the driver.
    if (!session.peer.privileged) {
        // The size has to be taken here, while the fields are still unread; the handler decodes
        // them later.
        if (request.fields.remaining() > ResourceBounds::kMaxDictionaryBytes) {
            return Reply(kIOReturnNoResources);
        }
        const RegistryEntry* entry = server.registry().find(request.header.object);
        // Other cases fall through to the common path, which replies kIOReturnNoDevice for an ID
        // with no live entry and kIOReturnUnsupported for an entry that is not a driver's service
        // or has no device.
        if (entry != nullptr && entry->role() == RegistryEntry::Role::UserClientService &&
            entry->device() != nullptr &&
            !ConnectionRequests::mayDrive(session, *entry->device())) {
            return Reply(kIOReturnNotPrivileged);
        }
    }
    return onEntry<setEntryProperties>(server, session, request);
}

} // namespace

// SetProperties and MatchServices are added without onEntry: the first needs the session for its
// checks before the lookup, and the second names no entry.
void RegistryRequests::addHandlers(RequestTable& table) {
    table.add(Op::MatchServices, match);
    table.add(Op::ConformsTo, onEntry<conformsTo>);
    table.add(Op::GetClass, onEntry<className>);
    table.add(Op::GetEntryID, onEntry<entryID>);
    table.add(Op::CopyProperty, onEntry<copyProperty>);
    table.add(Op::CopyProperties, onEntry<copyProperties>);
    table.add(Op::SetProperties, setProperties);
    table.add(Op::GetChildren, onEntry<children>);
    table.add(Op::GetDescendants, onEntry<descendants>);
    table.add(Op::GetParent, onEntry<parent>);
}

} // namespace IOKitServer
