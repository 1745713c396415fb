#include "RegistryRequests.h"

#include "Device.h"
#include "IDList.h"
#include "Registry.h"

namespace IOKitServer {

Reply RegistryRequests::handle(Registry& registry, Request& request) {
    if (request.header.op == Op::MatchServices) {
        const auto matching = PropertyValue::decode(request.fields);
        if (!matching) {
            return Reply(kIOReturnBadArgument);
        }
        Reply reply;
        putIDList(reply.fields(), registry.match(*matching));
        return reply;
    }
    RegistryEntry* entry = registry.find(request.header.object);
    if (entry == nullptr) {
        // A name the client still holds for an entry that has terminated.
        return Reply(kIOReturnNoDevice);
    }
    return onEntry(*entry, request);
}

Reply RegistryRequests::onEntry(RegistryEntry& entry, Request& request) {
    MessageReader& in = request.fields;
    Reply reply;
    MessageWriter& out = reply.fields();
    switch (request.header.op) {
    case Op::ConformsTo:
        out.put<uint32_t>(entry.conformsTo(in.getString()) ? 1 : 0);
        return reply;
    case Op::GetClass:
        out.putString(entry.className());
        return reply;
    case Op::GetEntryID:
        out.put<uint64_t>(entry.id());
        return reply;
    case Op::CopyProperty: {
        const PropertyValue* value = entry.properties().find(in.getString());
        out.put<uint8_t>(value != nullptr ? 1 : 0);
        if (value != nullptr) {
            value->encode(out);
        }
        return reply;
    }
    case Op::CopyProperties:
        entry.properties().encode(out);
        return reply;
    case Op::SetProperties:
        return setProperties(entry, request);
    case Op::GetChildren: {
        std::vector<RegistryEntry*> children;
        Registry::collectDescendants(entry, false, children);
        putIDList(out, children);
        return reply;
    }
    case Op::GetDescendants:
        return descendants(entry, request);
    case Op::GetParent:
        out.put<uint64_t>(entry.parent() != nullptr ? entry.parent()->id() : 0);
        return reply;
    default:
        return Reply(kIOReturnUnsupported);
    }
}

Reply RegistryRequests::descendants(RegistryEntry& entry, Request& request) {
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

Reply RegistryRequests::setProperties(RegistryEntry& entry, Request& request) {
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
    return Reply(entry.device()->setProperties(properties));
}

} // namespace IOKitServer
