// Registry queries, iterators, matching and object handles of the I/O Kit client.

#include <IOKit/IOKitLib.h>

#include <IOKit/client/CFPropertyBridge.h>
#include <IOKit/client/ConnectionObject.h>
#include <IOKit/client/IOKitConnection.h>
#include <IOKit/client/IteratorObject.h>
#include <IOKit/client/MasterPortObject.h>
#include <IOKit/client/NameKind.h>
#include <IOKit/client/RegistryEntryObject.h>
#include <Mach/PortNameSpace.h>

#include <cstring>

using IOKitClient::CFPropertyBridge;
using IOKitClient::IOKitConnection;
using IOKitClient::IteratorObject;
using IOKitServer::Op;
using IOKitServer::PropertyValue;
using IOKitServer::ServerChannel;
using Platform::Mach::PortNameSpace;

// IOServiceGetMatchingServices ignores its port argument and goes through the shared connection,
// so this null name serves a caller as well as a port from IOMasterPort.
const mach_port_t kIOMasterPortDefault = MACH_PORT_NULL;

namespace {

// The service plane is the one plane answered here. A null plane yields false rather than reaching
// strcmp, so callers reject null and foreign planes with a single test.
bool isServicePlane(const char* plane) {
    return plane != nullptr && std::strcmp(plane, kIOServicePlane) == 0;
}

using EntryObject = std::shared_ptr<IOKitClient::RegistryEntryObject>;

// A request about one registry entry; null when the name is not one.
EntryObject entryRequest(io_registry_entry_t entry, Op op, IOKitServer::MessageWriter& request) {
    auto object = IOKitConnection::entry(entry);
    // The assignment replaces whatever the writer held with a request that opens with the
    // operation and the entry's ID. Callers therefore append their arguments after this call; when
    // the result is null the writer is left as it was.
    if (object) {
        request = ServerChannel::request(op, object->id());
    }
    return object;
}

// Asks about an entry on the channel that named it: an entry of a server since lost
// is gone, as far as this process can tell.
ServerChannel::Reply entryCall(const EntryObject& object,
                               const IOKitServer::MessageWriter& request) {
    // The generation selects the server the ID belongs to; sent to a later server, the same ID
    // could mean a different entry.
    return IOKitConnection::shared().callOn(object->generation(), request, kIOReturnNoDevice);
}

// Consumes the caller's reference to `matching` on every path, as the platform does.
std::optional<PropertyValue> consumeMatching(CFDictionaryRef matching) {
    if (matching == nullptr) {
        return std::nullopt;
    }
    auto value = CFPropertyBridge::fromCF(matching);
    // Released before the result is examined, so a failed conversion gives up the reference as
    // well. From here on only the converted value may be used, not `matching`.
    CFRelease(matching);
    if (!value || !value->isDictionary()) {
        return std::nullopt;
    }
    return value;
}

// An iterator over the entries a reply lists, all of `generation`.
kern_return_t iteratorFrom(ServerChannel::Reply& reply, IOKitClient::Generation generation,
                           io_iterator_t* iterator) {
    // On a failed reply `*iterator` is left untouched, so callers must look at the status before
    // using the name.
    if (reply.status != kIOReturnSuccess) {
        return reply.status;
    }
    auto ids = IOKitConnection::readIDList(reply.fields);
    // Checked after the list is read, since it is the reading that shows whether the message held
    // a whole list; a malformed one never becomes an iterator.
    if (!reply.fields.ok()) {
        return kIOReturnIPCError;
    }
    *iterator = PortNameSpace::shared().insertSendRight(
        std::make_shared<IteratorObject>(std::move(ids), generation));
    // A null name here means the port space could not take the new iterator; `*iterator` has been
    // overwritten with that null by then.
    return *iterator != MACH_PORT_NULL ? kIOReturnSuccess : kIOReturnNoResources;
}

// The iterator inherits the generation of the entry it was asked about, so the IDs it holds are
// later named against the server that listed them.
kern_return_t entryIteratorRequest(const EntryObject& object,
                                   const IOKitServer::MessageWriter& request,
                                   io_iterator_t* iterator) {
    auto reply = entryCall(object, request);
    return iteratorFrom(reply, object->generation(), iterator);
}

} // namespace

namespace {

// The fixed key stands for one master port in the task, so repeated calls add references to the
// same name instead of making new ports. IOMasterPort relies on that when it compares the result
// with kMasterPortName.
mach_port_t masterPortName() {
    return PortNameSpace::shared().insertSendRight(
        Platform::Mach::PortKey{IOKitClient::kMasterPortKind, 1},
        [] { return std::make_shared<IOKitClient::MasterPortObject>(); });
}

// The task holds its master port from the start, as a process holds its bootstrap
// rights: the name exists before the first IOMasterPort and never dies, so counting the
// process's names around some work is not thrown off by the first call.
const mach_port_t kMasterPortName = masterPortName();

} // namespace

kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort) {
    (void)bootstrapPort;
    if (masterPort == nullptr) {
        return kIOReturnBadArgument;
    }
    // Connecting comes first, so an unreachable server is reported here and no reference is handed
    // out that the caller would have to drop.
    const IOReturn status = IOKitConnection::shared().connect();
    if (status != kIOReturnSuccess) {
        return status;
    }
    // Each call hands out one more user reference, for the caller to deallocate.
    *masterPort = masterPortName();
    // Success requires the very name taken at start-up; a different one is reported as a lack of
    // resources.
    return *masterPort == kMasterPortName ? kIOReturnSuccess : kIOReturnNoResources;
}

// Object handles are Mach send rights, so releasing one drops a single user reference; the name
// stays usable until its last reference is gone.
kern_return_t IOObjectRelease(io_object_t object) {
    return mach_port_deallocate(mach_task_self(), object);
}

// Adds one user reference to the send right, to be balanced by one more IOObjectRelease.
kern_return_t IOObjectRetain(io_object_t object) {
    return mach_port_mod_refs(mach_task_self(), object, MACH_PORT_RIGHT_SEND, 1);
}

kern_return_t IOObjectGetClass(io_object_t object, io_name_t className) {
    if (className == nullptr) {
        return kIOReturnBadArgument;
    }
    std::string name;
    // Iterators and connections are objects of this process, not registry entries, so their class
    // names are fixed and given without asking the server. Any other name has to be a registry
    // entry, or the call fails with kIOReturnBadArgument.
    if (PortNameSpace::shared().lookUp<IteratorObject>(object)) {
        name = "IOIterator";
    } else if (PortNameSpace::shared().lookUp<IOKitClient::ConnectionObject>(object)) {
        name = "IOUserClient";
    } else {
        IOKitServer::MessageWriter request;
        const auto entry = entryRequest(object, Op::GetClass, request);
        if (!entry) {
            return kIOReturnBadArgument;
        }
        auto reply = entryCall(entry, request);
        if (reply.status != kIOReturnSuccess) {
            return reply.status;
        }
        name = reply.fields.getString();
    }
    // The size comes from the type because the array parameter is really a pointer, and sizeof on
    // it would give the pointer's size. strncpy adds no terminator when the name fills the space,
    // hence the explicit one: with the 128-byte io_name_t, a 200-byte name keeps its first 127
    // bytes.
    std::strncpy(className, name.c_str(), sizeof(io_name_t) - 1);
    className[sizeof(io_name_t) - 1] = '\0';
    return kIOReturnSuccess;
}

// The server decides, from the entry's ID followed by the class name. False also covers a null
// name, a handle that is no registry entry and a failed call, so it does not prove that the class
// differs.
boolean_t IOObjectConformsTo(io_object_t object, const io_name_t className) {
    if (className == nullptr) {
        return false;
    }
    IOKitServer::MessageWriter request;
    const auto entry = entryRequest(object, Op::ConformsTo, request);
    if (!entry) {
        return false;
    }
    request.putString(className);
    auto reply = entryCall(entry, request);
    // The answer is read only once the status is known to be success, as a failed reply need not
    // carry one.
    return reply.status == kIOReturnSuccess && reply.fields.get<uint32_t>() != 0;
}

// Compares port names within this task without asking the server; two null handles count as equal.
boolean_t IOObjectIsEqualTo(io_object_t object, io_object_t anObject) {
    return object == anObject;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    const auto object = PortNameSpace::shared().lookUp<IteratorObject>(iterator);
    if (!object) {
        return IO_OBJECT_NULL;
    }
    // The object supplies the next ID, and its generation ties the resulting name to the server
    // that listed it. The name is a reference for the caller to release.
    return IOKitConnection::nameForEntry(object->next(), object->generation());
}

// A name that is not an iterator is ignored without any error, since the call has no result to
// report it with.
void IOIteratorReset(io_iterator_t iterator) {
    if (const auto object = PortNameSpace::shared().lookUp<IteratorObject>(iterator)) {
        object->reset();
    }
}

// Tells only whether the name denotes an iterator in this process; the server is not consulted.
boolean_t IOIteratorIsValid(io_iterator_t iterator) {
    return PortNameSpace::shared().lookUp<IteratorObject>(iterator) != nullptr;
}

CFMutableDictionaryRef IOServiceMatching(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    CFMutableDictionaryRef matching = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef className = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    // Both objects are created before either is checked, so one may exist without the other, for
    // example when `name` is not valid UTF-8. Whichever exists is released.
    if (matching == nullptr || className == nullptr) {
        if (matching != nullptr) {
            CFRelease(matching);
        }
        if (className != nullptr) {
            CFRelease(className);
        }
        return nullptr;
    }
    CFDictionarySetValue(matching, CFSTR(kIOProviderClassKey), className);
    // The dictionary's callbacks retained the string when it was stored, so this drops only the
    // local reference. The dictionary itself passes to the caller, and a matching call then
    // consumes it.
    CFRelease(className);
    return matching;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing) {
    (void)masterPort;
    // Consumed before `existing` is checked, so the caller's dictionary is released even when the
    // call is refused for a null result pointer.
    const auto value = consumeMatching(matching);
    if (!value || existing == nullptr) {
        return kIOReturnBadArgument;
    }
    auto request = ServerChannel::request(Op::MatchServices, 0);
    value->encode(request);
    IOKitClient::Generation generation = 0;
    // The call reports which server generation answered. The iterator must carry that one, since
    // the listed IDs have meaning only there.
    auto reply = IOKitConnection::shared().call(request, -1, &generation);
    return iteratorFrom(reply, generation, existing);
}

io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching) {
    io_iterator_t iterator = IO_OBJECT_NULL;
    // This call consumes `matching` even when it fails, so nothing is left to release on the early
    // return.
    if (IOServiceGetMatchingServices(masterPort, matching, &iterator) != kIOReturnSuccess) {
        return IO_OBJECT_NULL;
    }
    const io_service_t first = IOIteratorNext(iterator);
    // The entry's name holds a reference of its own, so it outlives the iterator it came from.
    IOObjectRelease(iterator);
    return first;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options) {
    (void)allocator;
    (void)options;
    IOKitServer::MessageWriter request;
    // A null key skips the lookup, so a missing key and a handle that is no entry share the null
    // return below.
    const auto object = key != nullptr ? entryRequest(entry, Op::CopyProperty, request) : nullptr;
    if (!object) {
        return nullptr;
    }
    request.putString(CFPropertyBridge::utf8(key));
    auto reply = entryCall(object, request);
    // A flag byte precedes the value: zero means there is none to decode. Reading it here also
    // moves the reader on to where the value starts.
    if (reply.status != kIOReturnSuccess || reply.fields.get<uint8_t>() == 0) {
        return nullptr;
    }
    const auto value = PropertyValue::decode(reply.fields);
    if (!value) {
        return nullptr;
    }
    return CFPropertyBridge::toCF(*value);
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry,
                                                CFMutableDictionaryRef* properties,
                                                CFAllocatorRef allocator, IOOptionBits options) {
    (void)allocator;
    (void)options;
    IOKitServer::MessageWriter request;
    const auto object =
        properties != nullptr ? entryRequest(entry, Op::CopyProperties, request) : nullptr;
    if (!object) {
        return kIOReturnBadArgument;
    }
    auto reply = entryCall(object, request);
    if (reply.status != kIOReturnSuccess) {
        return reply.status;
    }
    const auto decoded = PropertyValue::decode(reply.fields);
    // The result is cast to a dictionary below without a further check, so a value of any other
    // kind must be turned away here.
    if (!decoded || !decoded->isDictionary()) {
        return kIOReturnIPCError;
    }
    const PropertyValue& value = *decoded;
    *properties = const_cast<CFMutableDictionaryRef>(
        static_cast<CFDictionaryRef>(CFPropertyBridge::toCF(value)));
    return kIOReturnSuccess;
}

kern_return_t IORegistryEntrySetCFProperties(io_registry_entry_t entry, CFTypeRef properties) {
    IOKitServer::MessageWriter request;
    const auto object = entryRequest(entry, Op::SetProperties, request);
    if (!object) {
        return kIOReturnBadArgument;
    }
    // Converted before anything is sent, so a value that has no property form leaves the entry
    // unchanged.
    const auto value = CFPropertyBridge::fromCF(properties);
    if (!value) {
        return kIOReturnBadArgument;
    }
    value->encode(request);
    return entryCall(object, request).status;
}

kern_return_t IORegistryEntrySetCFProperty(io_registry_entry_t entry, CFStringRef propertyName,
                                           CFTypeRef property) {
    const auto value = CFPropertyBridge::fromCF(property);
    if (propertyName == nullptr || !value) {
        return kIOReturnBadArgument;
    }
    IOKitServer::MessageWriter request;
    const auto object = entryRequest(entry, Op::SetProperties, request);
    if (!object) {
        return kIOReturnBadArgument;
    }
    // A single property travels as a dictionary with one key, which lets it use the same operation
    // as IORegistryEntrySetCFProperties: a property "Speed" of 3 is sent as {Speed: 3}.
    PropertyValue dictionary = PropertyValue::dictionary();
    dictionary.set(CFPropertyBridge::utf8(propertyName), *value);
    dictionary.encode(request);
    return entryCall(object, request).status;
}

kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane,
                                              io_iterator_t* iterator) {
    IOKitServer::MessageWriter request;
    const auto object = isServicePlane(plane) && iterator != nullptr
                            ? entryRequest(entry, Op::GetChildren, request)
                            : nullptr;
    // An unsupported plane, a null `iterator` and a handle that is no registry entry all end here,
    // before any message is sent.
    if (!object) {
        return kIOReturnBadArgument;
    }
    return entryIteratorRequest(object, request, iterator);
}

kern_return_t IORegistryEntryCreateIterator(io_registry_entry_t entry, const io_name_t plane,
                                            IOOptionBits options, io_iterator_t* iterator) {
    IOKitServer::MessageWriter request;
    const auto object = isServicePlane(plane) && iterator != nullptr
                            ? entryRequest(entry, Op::GetDescendants, request)
                            : nullptr;
    if (!object) {
        return kIOReturnBadArgument;
    }
    // The options follow the entry's ID as 32 bits and are passed on unexamined; their place in
    // the message has to match what the server reads.
    request.put<uint32_t>(options);
    return entryIteratorRequest(object, request, iterator);
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t* parent) {
    IOKitServer::MessageWriter request;
    const auto object = isServicePlane(plane) && parent != nullptr
                            ? entryRequest(entry, Op::GetParent, request)
                            : nullptr;
    if (!object) {
        return kIOReturnBadArgument;
    }
    auto reply = entryCall(object, request);
    if (reply.status != kIOReturnSuccess) {
        return reply.status;
    }
    const uint64_t id = reply.fields.get<uint64_t>();
    // An ID of zero stands for no parent. It gives kIOReturnNoDevice and leaves `*parent`
    // untouched.
    if (id == 0) {
        return kIOReturnNoDevice;
    }
    *parent = IOKitConnection::nameForEntry(id, object->generation());
    return kIOReturnSuccess;
}

kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID) {
    // The ID is already held by the local object, so no request is sent. That is why the server's
    // liveness has to be checked separately below, where the other queries learn of a lost server
    // from their call.
    const auto object = IOKitConnection::entry(entry);
    if (!object || entryID == nullptr) {
        return kIOReturnBadArgument;
    }
    // The ID of a lost server's entry could be that of another entry now.
    if (!IOKitConnection::shared().isLive(object->generation())) {
        return kIOReturnNoDevice;
    }
    *entryID = object->id();
    return kIOReturnSuccess;
}

kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name) {
    // An entry's name is its class name here, so the same buffer size, truncation and error
    // results apply.
    return IOObjectGetClass(entry, name);
}
