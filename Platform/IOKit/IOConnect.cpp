// User-client connections: opening and closing, the external methods, the notification
// port of a connection's data queue and the mapping of its memory.

#include <IOKit/IOKitLib.h>

#include <IOKit/client/ConnectionObject.h>
#include <IOKit/client/IOKitConnection.h>
#include <IOKit/client/IteratorObject.h>
#include <IOKit/client/MasterPortObject.h>
#include <IOKit/client/MemoryMappings.h>
#include <IOKit/client/NameKind.h>
#include <IOKit/client/RegistryEntryObject.h>
#include <IOKit/protocol/MessageSocket.h>
#include <IOKit/protocol/ThreadScratch.h>
#include <Mach/PortNameSpace.h>
#include <Mach/ReceivePort.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>

using IOKitClient::ConnectionObject;
using IOKitClient::IOKitConnection;
using IOKitServer::Op;
using IOKitServer::ServerChannel;
using Platform::Mach::PortNameSpace;

namespace {

// Turns calls on a connection into requests to the server and unpacks the replies. An io_connect_t
// is a port name that leads to a ConnectionObject, whose id names the connection to the server and
// whose generation picks the channel to ask on. IOServiceOpen creates that object, the method,
// port and memory calls look it up, and IOServiceClose ends it. The scalar, structure and older
// variadic calls all end in callMethod, which checks sizes before sending and again on the reply.
// Memory mappings are held for the process, apart from the connection they came from.
struct MethodRequestTag;
using MethodRequestScratch =
    IOKitServer::ThreadScratch<IOKitServer::MessageWriter, MethodRequestTag>;

// Callers test the result for null and answer kIOReturnBadArgument. The shared pointer keeps the
// object alive for the length of a call, even if another thread closes the connection meanwhile.
std::shared_ptr<ConnectionObject> connectionFor(io_connect_t connect) {
    return PortNameSpace::shared().lookUp<ConnectionObject>(connect);
}

// Asks about a connection on the channel it was opened on. To this process, a connection
// of a server since lost is one whose device has gone: its calls fail as they do once
// a device has terminated.
ServerChannel::Reply connectionCall(const ConnectionObject& object,
                                    const IOKitServer::MessageWriter& request, int fd = -1) {
    return IOKitConnection::shared().callOn(object.generation(), request, kIOReturnNotAttached, fd);
}

// One external method: scalars and a structure in, scalars and a structure out. The
// counts and sizes hold the capacities on entry and what the driver wrote on return.
kern_return_t callMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                         uint32_t inputCount, const void* inputStructure, size_t inputSize,
                         uint64_t* output, uint32_t* outputCount, void* outputStructure,
                         size_t* outputSize) {
    const auto object = connectionFor(connection);
    if (!object) {
        return kIOReturnBadArgument;
    }
    // A null pointer is accepted only with a count or size of zero. The size limit is also checked
    // ahead of the narrowing of inputSize to 32 bits in the request.
    if (inputCount > IOKitServer::kMaxScalarCount || inputSize > IOKitServer::kMaxStructureSize ||
        (inputCount > 0 && input == nullptr) || (inputSize > 0 && inputStructure == nullptr)) {
        return kIOReturnBadArgument;
    }
    // A missing count or size pointer means a capacity of zero, so a driver that still returns
    // output of that kind fails the capacity check on the reply.
    const uint32_t scalarCapacity = outputCount != nullptr ? *outputCount : 0;
    const size_t structureCapacity = outputSize != nullptr ? *outputSize : 0;
    if ((scalarCapacity > 0 && output == nullptr) ||
        (structureCapacity > 0 && outputStructure == nullptr)) {
        return kIOReturnBadArgument;
    }
    // A connection known to have ended is answered here, without a round trip to the server.
    if (object->endedByServer()) {
        return kIOReturnNotAttached;
    }
    // The thread's writer, reused so that a call allocates nothing; a fresh one during
    // the thread's (or the process's) teardown, once the thread's has gone.
    std::optional<IOKitServer::MessageWriter> fallback;
    IOKitServer::MessageWriter* scratch = MethodRequestScratch::get();
    IOKitServer::MessageWriter& request = scratch != nullptr ? *scratch : fallback.emplace();
    // The thread's writer still holds the bytes of its previous request.
    request.clear();
    request.put(IOKitServer::RequestHeader{Op::CallMethod, 0, object->id()});
    // The scalar capacity is cut to the protocol's limit, so a caller offering more room than that
    // is not refused. The reply is still measured against the caller's own capacity.
    request.put(IOKitServer::MethodCall{
        selector, inputCount, static_cast<uint32_t>(inputSize),
        std::min<uint32_t>(scalarCapacity, IOKitServer::kMaxScalarCount), structureCapacity});
    // The order is fixed: header, call description, scalars, then structure bytes. The counts in
    // the description tell the reader where each part ends; two scalars and a 10-byte structure
    // add 16 and then 10 bytes.
    request.putBytes(input, inputCount * sizeof(uint64_t));
    request.putBytes(inputStructure, inputSize);
    auto reply = connectionCall(*object, request);
    // A failure with an empty body has no results to unpack, and the caller's counts stay as they
    // were. A failure that does carry a body goes on, so the caller gets the driver's output
    // together with its error.
    if (reply.status != kIOReturnSuccess && reply.fields.remaining() == 0) {
        return reply.status;
    }
    // These three reads are checked together by the ok() below; neither pointer is used before
    // that.
    const auto result = reply.fields.get<IOKitServer::MethodResult>();
    const uint8_t* scalars = reply.fields.getBytes(result.scalarOutputCount * sizeof(uint64_t));
    const uint8_t* structure = reply.fields.getBytes(result.structureOutputSize);
    // Nothing has been written to the caller's memory yet, so a malformed or oversized reply
    // leaves it untouched. With room for 2 scalars and a reply of 3, a successful status becomes
    // kIOReturnIPCError, while a driver's own error is passed on as it is.
    if (!reply.fields.ok() || result.scalarOutputCount > scalarCapacity ||
        result.structureOutputSize > structureCapacity) {
        return reply.status != kIOReturnSuccess ? reply.status : kIOReturnIPCError;
    }
    // The output pointer may be null when nothing came back, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (result.scalarOutputCount > 0) {
        std::memcpy(output, scalars, result.scalarOutputCount * sizeof(uint64_t));
    }
    if (result.structureOutputSize > 0) {
        std::memcpy(outputStructure, structure, result.structureOutputSize);
    }
    if (outputCount != nullptr) {
        *outputCount = result.scalarOutputCount;
    }
    if (outputSize != nullptr) {
        *outputSize = result.structureOutputSize;
    }
    // The driver's status, which may be an error even though outputs were copied.
    return reply.status;
}

// Whether `size` bytes of the memory behind fd can be mapped and stay there. Touching a
// page beyond the end of a file kills the reader with SIGBUS, so the memory must hold
// the size the reply claims and be sealed against shrinking for as long as it is mapped.
bool isMappableWhole(int fd, uint64_t size) {
    struct stat info {};
    // The sign is tested before the cast, since a negative size would turn into a huge unsigned
    // one and pass. The SIZE_MAX test matters where size_t is narrower than 64 bits.
    if (::fstat(fd, &info) != 0 || info.st_size < 0 || static_cast<uint64_t>(info.st_size) < size ||
        size > SIZE_MAX) {
        return false;
    }
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // The call gives -1 for a descriptor that does not support seals. That value has every bit
    // set, so without the first test it would look sealed.
    return seals >= 0 && (seals & F_SEAL_SHRINK) != 0;
}

// The scalar inputs of the older calls: int values, widened with zero bits.
void readScalars(va_list& arguments, IOItemCount count, uint64_t* scalars) {
    // The list is taken by reference so that the caller can go on reading right after the last
    // scalar.
    for (IOItemCount i = 0; i < count; ++i) {
        // Going through uint32_t prevents sign extension: -1 arrives as 4294967295, not as 64 one
        // bits.
        scalars[i] = static_cast<uint32_t>(va_arg(arguments, int));
    }
}

} // namespace

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect) {
    (void)owningTask;
    const auto entry = IOKitConnection::entry(service);
    if (!entry || connect == nullptr) {
        return kIOReturnBadArgument;
    }
    auto request = ServerChannel::request(Op::ServiceOpen, entry->id());
    request.put<uint32_t>(type);
    // The server keeps `theirs` for as long as the connection lives.
    auto pair = IOKitServer::MessageSocket::pair();
    if (!pair) {
        return kIOReturnNoResources;
    }
    auto [ending, theirs] = pair.releaseValue();
    const IOKitClient::Generation generation = entry->generation();
    auto reply =
        IOKitConnection::shared().callOn(generation, request, kIOReturnNoDevice, theirs.get());
    // This process must drop its copy of the server's end; while it stayed open here, our end
    // would not see a hang-up when the server let go of its own.
    theirs.reset();
    if (reply.status != kIOReturnSuccess) {
        return reply.status;
    }
    const uint64_t id = reply.fields.get<uint64_t>();
    if (!reply.fields.ok()) {
        return kIOReturnIPCError;
    }
    // A server that does not say it keeps the descriptor may have dropped it: its
    // connections are asked about, never presumed ended.
    const bool tellsEnding =
        reply.fields.remaining() >= sizeof(uint32_t) && reply.fields.get<uint32_t>() == 1;
    // The flag is an optional last field of the reply: when it is missing, the size test fails
    // first and it counts as not set, without spoiling the reply.
    if (!tellsEnding) {
        ending.reset();
    }
    // The key joins kind, generation and id, so equal ids from two servers do not stand for the
    // same connection. The function given to insertSendRight moves the object out, so it can
    // deliver it only once.
    auto made = std::make_shared<ConnectionObject>(id, generation, std::move(ending));
    const io_connect_t name = PortNameSpace::shared().insertSendRight(
        IOKitClient::keyFor(IOKitClient::kConnectionKind, generation, id),
        [&made] { return std::move(made); });
    // The server has already opened the connection, but without a name the caller could never
    // close it, so it is closed here. The result of that is ignored, as the open fails either way.
    if (name == MACH_PORT_NULL) {
        IOKitConnection::shared().callOn(generation, ServerChannel::request(Op::ServiceClose, id),
                                         kIOReturnNotAttached);
        return kIOReturnNoResources;
    }
    *connect = name;
    return kIOReturnSuccess;
}

kern_return_t IOServiceClose(io_connect_t connect) {
    const auto object = connectionFor(connect);
    if (!object) {
        return kIOReturnBadArgument;
    }
    // The server is told only when close() returns true.
    if (object->close()) {
        object->tellServerClosed();
    }
    // The caller's reference to the name is given back whether or not the server was told. The
    // local shared pointer keeps the object alive until the return.
    mach_port_deallocate(mach_task_self(), connect);
    return kIOReturnSuccess;
}

kern_return_t IOConnectCallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt) {
    return callMethod(connection, selector, input, inputCnt, inputStruct, inputStructCnt, output,
                      outputCnt, outputStruct, outputStructCnt);
}

kern_return_t IOConnectCallScalarMethod(io_connect_t connection, uint32_t selector,
                                        const uint64_t* input, uint32_t inputCnt, uint64_t* output,
                                        uint32_t* outputCnt) {
    // No structure can come back: its capacity is zero, so a successful reply that carries one
    // ends in kIOReturnIPCError.
    return callMethod(connection, selector, input, inputCnt, nullptr, 0, output, outputCnt, nullptr,
                      nullptr);
}

kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector,
                                        const void* inputStruct, size_t inputStructCnt,
                                        void* outputStruct, size_t* outputStructCnt) {
    // Here it is the scalars that have no room, with the same outcome if the driver returns one.
    return callMethod(connection, selector, nullptr, 0, inputStruct, inputStructCnt, nullptr,
                      nullptr, outputStruct, outputStructCnt);
}

kern_return_t IOConnectMethodScalarIScalarO(io_connect_t connect, uint32_t index,
                                            IOItemCount scalarInputCount,
                                            IOItemCount scalarOutputCount, ...) {
    // Both counts index the fixed arrays below, so they are checked before any argument is read.
    if (scalarInputCount > IOKitServer::kMaxScalarCount ||
        scalarOutputCount > IOKitServer::kMaxScalarCount) {
        return kIOReturnBadArgument;
    }
    uint64_t input[IOKitServer::kMaxScalarCount] = {};
    int* outputs[IOKitServer::kMaxScalarCount] = {};
    va_list arguments;
    va_start(arguments, scalarOutputCount);
    readScalars(arguments, scalarInputCount, input);
    // The variadic part holds the input values first and then one int pointer for each output, so
    // it must be read in that order.
    for (IOItemCount i = 0; i < scalarOutputCount; ++i) {
        outputs[i] = va_arg(arguments, int*);
    }
    va_end(arguments);
    uint64_t output[IOKitServer::kMaxScalarCount] = {};
    uint32_t outputCount = scalarOutputCount;
    const kern_return_t status = callMethod(connect, index, input, scalarInputCount, nullptr, 0,
                                            output, &outputCount, nullptr, nullptr);
    // callMethod may fill the local array even when the driver fails; the caller's variables
    // change only on success.
    if (status == kIOReturnSuccess) {
        // The driver may return fewer scalars than asked for: with 3 wanted and 2 returned, the
        // third variable keeps its value. Only the low 32 bits are stored, so 0x100000005 arrives
        // as 5.
        for (IOItemCount i = 0; i < scalarOutputCount && i < outputCount; ++i) {
            if (outputs[i] != nullptr) {
                *outputs[i] = static_cast<int>(static_cast<uint32_t>(output[i]));
            }
        }
    }
    return status;
}

kern_return_t IOConnectMethodScalarIStructureO(io_connect_t connect, uint32_t index,
                                               IOItemCount scalarInputCount,
                                               IOByteCount* structureSize, ...) {
    if (scalarInputCount > IOKitServer::kMaxScalarCount) {
        return kIOReturnBadArgument;
    }
    uint64_t input[IOKitServer::kMaxScalarCount] = {};
    va_list arguments;
    va_start(arguments, structureSize);
    readScalars(arguments, scalarInputCount, input);
    // The buffer pointer follows the scalars in the argument list, so it can be fetched only after
    // exactly scalarInputCount of them.
    void* structure = va_arg(arguments, void*);
    va_end(arguments);
    // A local copy, because callMethod may update the size on a failure too. The caller's size
    // changes only on success, although the buffer itself may have been written by a failing call
    // that returned data.
    size_t size = structureSize != nullptr ? *structureSize : 0;
    const kern_return_t status = callMethod(connect, index, input, scalarInputCount, nullptr, 0,
                                            nullptr, nullptr, structure, &size);
    if (structureSize != nullptr && status == kIOReturnSuccess) {
        *structureSize = size;
    }
    return status;
}

kern_return_t IOConnectMethodScalarIStructureI(io_connect_t connect, uint32_t index,
                                               IOItemCount scalarInputCount,
                                               IOByteCount structureSize, ...) {
    // The count bounds the writes into the fixed input array.
    if (scalarInputCount > IOKitServer::kMaxScalarCount) {
        return kIOReturnBadArgument;
    }
    uint64_t input[IOKitServer::kMaxScalarCount] = {};
    va_list arguments;
    va_start(arguments, structureSize);
    readScalars(arguments, scalarInputCount, input);
    // The structure is read from the caller's buffer, which follows the scalars; a null one is
    // refused by callMethod unless structureSize is 0.
    const void* structure = va_arg(arguments, const void*);
    va_end(arguments);
    return callMethod(connect, index, input, scalarInputCount, structure, structureSize, nullptr,
                      nullptr, nullptr, nullptr);
}

kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference) {
    const auto object = connectionFor(connect);
    // The port must name a receive right of this process, since the receiver is what gets the
    // message channel below.
    const auto receiver = PortNameSpace::shared().lookUp<Platform::Mach::ReceivePort>(port);
    if (!object || !receiver) {
        return kIOReturnBadArgument;
    }
    if (object->endedByServer()) {
        return kIOReturnNotAttached;
    }
    auto pair = IOKitServer::MessageSocket::pair();
    if (!pair) {
        return kIOReturnNoResources;
    }
    // The server is sent one end of the pair and the receive port reads from the other, so
    // notifications do not pass through the request channel.
    auto [ours, theirs] = pair.releaseValue();
    auto request = ServerChannel::request(Op::SetNotificationPort, object->id());
    request.put<uint32_t>(type).put<uint64_t>(reference);
    const auto reply = connectionCall(*object, request, theirs.get());
    // The channel is installed only once the server has accepted its end, so a refused request
    // leaves the port with the channel it had.
    if (reply.status == kIOReturnSuccess) {
        receiver->setMessageChannel(std::move(ours));
    }
    return reply.status;
}

kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 vm_address_t* atAddress, vm_size_t* ofSize, IOOptionBits options) {
    (void)intoTask;
    const auto object = connectionFor(connect);
    // Only placement at an address of the system's choosing is supported: without kIOMapAnywhere
    // the call fails, and the value in *atAddress is never read.
    if (!object || atAddress == nullptr || ofSize == nullptr || (options & kIOMapAnywhere) == 0) {
        return kIOReturnBadArgument;
    }
    if (object->endedByServer()) {
        return kIOReturnNotAttached;
    }
    auto request = ServerChannel::request(Op::MapMemory, object->id());
    request.put<uint32_t>(memoryType);
    auto reply = connectionCall(*object, request);
    if (reply.status != kIOReturnSuccess) {
        return reply.status;
    }
    const uint64_t size = reply.fields.get<uint64_t>();
    // The memory comes as a descriptor beside the reply, so a success without one is an error. A
    // size of zero is refused as well, because an empty range cannot be mapped.
    if (!reply.fields.ok() || !reply.fd || size == 0 || !isMappableWhole(reply.fd.get(), size)) {
        return kIOReturnIPCError;
    }
    const int protection = (options & kIOMapReadOnly) != 0 ? PROT_READ : PROT_READ | PROT_WRITE;
    // The mapping does not depend on the descriptor, which may be closed with the reply when this
    // function returns.
    auto mapping = Platform::MappedMemory::map(reply.fd.get(), size, protection);
    if (mapping.isError()) {
        return kIOReturnVMError;
    }
    *atAddress = reinterpret_cast<vm_address_t>(mapping->address());
    *ofSize = mapping->length();
    // The address and length are taken above, before releaseValue moves the mapping away. The
    // process-wide collection then owns it until IOConnectUnmapMemory removes it by address.
    IOKitClient::MemoryMappings::shared().add(mapping.releaseValue());
    return kIOReturnSuccess;
}

kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, task_port_t fromTask,
                                   vm_address_t atAddress) {
    (void)connect;
    (void)fromTask;
    // The type is only checked; the address alone picks the mapping to remove.
    if (memoryType != 0) {
        return kIOReturnBadArgument;
    }
    // The mapping is the process's: it goes even when the connection or its device has.
    return IOKitClient::MemoryMappings::shared().remove(atAddress) ? kIOReturnSuccess
                                                                   : kIOReturnBadArgument;
}
