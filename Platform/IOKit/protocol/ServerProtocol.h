#pragma once

// The one definition of what crosses the server's socket, shared by the client layer
// and `iokit-sim`.
//
// Transport: a SOCK_SEQPACKET UNIX-domain socket, one message per request and one per
// reply, so message boundaries come for free and descriptors ride along with
// SCM_RIGHTS. A request is a RequestHeader and the operation's fields; a reply is a
// ReplyHeader (the call's IOReturn) and the reply's fields. Fields are written with
// MessageWriter and read with MessageReader.
//
// Besides the request socket, a client hands the server one end of a socketpair for
// each notification port (matching notifications: NotificationMessage records) and for
// each connection's data-queue port (one byte per "data available"). The server
// closing its end, or going away, shows as end-of-file on the client's end.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace IOKitServer {

inline constexpr uint32_t kProtocolVersion = 1;

// The largest message either side sends; a raw data-queue entry of the command line
// or a registry dump must fit.
inline constexpr size_t kMaxMessageSize = 1 << 20;

// The socket when neither variable below is set: a machine-wide path that a root daemon
// and ordinary users both reach (the folder is made 0755, the socket 0666), whichever
// server answers there.
inline constexpr const char* kDefaultSocketPath = "/run/iokit/socket";
inline constexpr const char* kSocketEnvironmentVariable = "IOKIT_SOCKET";
// The name the variable had when only the simulator served; IOKIT_SOCKET wins over it.
inline constexpr const char* kSocketEnvironmentAlias = "IOKIT_SIM_SOCKET";

enum class Op : uint32_t {
    Hello = 1,               // u32 version -> u32 version
    MatchServices,           // PropertyValue matching -> IdList
    ConformsTo,              // [object] string class -> u32 0/1
    GetClass,                // [object] -> string
    GetEntryID,              // [object] -> u64
    CopyProperty,            // [object] string key -> u8 present, PropertyValue
    CopyProperties,          // [object] -> PropertyValue dictionary
    SetProperties,           // [object] PropertyValue -> status only
    GetChildren,             // [object] -> IdList
    GetDescendants,          // [object] u32 options -> IdList
    GetParent,               // [object] -> u64 parent (0: none)
    NotificationPortCreate,  // fd: the port's channel -> u64 port
    NotificationPortDestroy, // [port] -> status only
    AddMatchingNotification, // [port] PropertyValue matching -> u64 notification, IdList
    RemoveNotification,      // [notification] -> status only
    ServiceOpen,             // [object] u32 type, fd: closed when the connection ends
                             //   -> u64 connection, u32 1 when the fd is kept
    ServiceClose,            // [connection] -> status only
    CallMethod,              // [connection] MethodCall -> MethodResult
    SetNotificationPort,     // [connection] u32 type, u64 reference, fd -> status only
    MapMemory,               // [connection] u32 type -> u64 size, fd
    PluginCreate,            // [object] 16 bytes plug-in type -> u64 plug-in
    PluginQueryInterface,    // [plug-in] 16 bytes interface -> u32 InterfaceKind
    PluginDestroy,           // [plug-in] -> status only
    USBDeviceOpen,           // [plug-in] -> status only
    USBDeviceClose,          // [plug-in] -> status only
    USBDeviceReEnumerate,    // [plug-in] u32 options -> status only
    USBInterfaceOpen,        // [plug-in] -> status only
    USBInterfaceClose,       // [plug-in] -> status only
    USBInterfaceGetDevice,   // [plug-in] -> u64 device entry
    Command,                 // u32 argc, strings -> u32 exit status, string out, string err
};

struct RequestHeader {
    Op op;
    uint32_t flags;  // kRequestInBurst, and the awake window above kAwakeWindowShift
    uint64_t object; // the registry entry, connection, port or plug-in the request is about
};

// Waking a sleeping process costs more than a whole exchange with one that is running, so
// each side looks for the other's message awake (MessageSocket::pollBriefly), but only
// where it is due within microseconds. A client is in a burst (an arrival's dozen calls,
// a loop of calls) when it sends a request within kBurstWindow of the previous reply: it
// then looks for the reply awake and sets kRequestInBurst, and the server, knowing that
// the client takes the reply at once and is likely to come back as quickly, looks for
// that client's next request awake for kBurstWindow after replying. Any other request
// (the first after a pause: the pane's poll, a command) is met asleep on both sides.
inline constexpr uint32_t kRequestInBurst = 1;
inline constexpr std::chrono::microseconds kBurstWindow{8};
// A client that knows it will ask again soon (a run-loop callout's calls:
// Platform::ExchangeAwake) says for how long the server should look for its next request
// awake, in microseconds, in the flags' top 16 bits: about twice the pause it took before
// this request. The server keeps to kLongestAwakeWindow whatever a client asks.
inline constexpr uint32_t kAwakeWindowShift = 16;
// A ServiceClose that wants no reply: the client closes a connection the server has
// already ended (see ServiceOpen) without waiting. Other requests are answered anyway.
inline constexpr uint32_t kRequestNoReply = 2;
inline constexpr std::chrono::microseconds kLongestAwakeWindow{200};

struct ReplyHeader {
    int32_t status; // an IOReturn
    uint32_t reserved;
};

// An IdList is a u32 count followed by that many u64 registry entry IDs, in registry
// order.

// CallMethod's request after its header; then the scalars (u64 each) and the structure.
struct MethodCall {
    uint32_t selector;
    uint32_t scalarInputCount;
    uint32_t structureInputSize;
    uint32_t scalarOutputCapacity;
    uint64_t structureOutputCapacity;
};

// CallMethod's reply after its header; then the scalars and the structure.
struct MethodResult {
    uint32_t scalarOutputCount;
    uint32_t reserved;
    uint64_t structureOutputSize;
};

inline constexpr uint32_t kMaxScalarCount = 16;
inline constexpr size_t kMaxStructureSize = 64 * 1024;

enum class InterfaceKind : uint32_t { None = 0, USBDevice187 = 1, USBInterface183 = 2 };

// What the server writes on a notification port's channel when services match.
struct NotificationMessage {
    uint64_t notification;
    uint32_t count; // followed by `count` u64 entry IDs
    uint32_t reserved;
};

} // namespace IOKitServer
