#pragma once

// What a connection's name stands for: the server's connection ID, and the generation
// of the channel it was opened on. The name dying closes the connection, if
// IOServiceClose has not.
//
// A server ends a connection when its service terminates, as the kernel ends a
// terminated service's user clients; it tells the client by closing its end of a socket
// pair the client handed over at the open. Knowing that, the client answers the
// connection's calls itself (kIOReturnNotAttached, what the server would say) and closes
// it without asking, so a departed device's connection costs no more round trips.

#include <IOKit/client/NameKind.h>
#include <Mach/PortObject.h>
#include <System/FileDescriptor.h>

#include <atomic>
#include <cstdint>

namespace IOKitClient {

class ConnectionObject final : public Platform::Mach::PortObject {
public:
    ConnectionObject(uint64_t id, Generation generation, Platform::FileDescriptor ending = {})
        : fID(id), fGeneration(generation), fEnding(std::move(ending)) {}
    uint64_t id() const { return fID; }
    // True once the server has ended the connection; false while it may be live, and
    // always for a server that does not say when it ends one.
    bool endedByServer() const;
    Generation generation() const { return fGeneration; }
    // Marks the connection closed; true for the first caller only.
    bool close() { return !fClosed.exchange(true); }

    // Closes the connection in the server: asked and answered, or, once the server has
    // ended it, said without waiting. Whatever the server says (it may be gone, or
    // replaced), the connection is closed in this process.
    void tellServerClosed() const;

    void portNameDied(mach_port_name_t name) override;

private:
    uint64_t fID;
    Generation fGeneration;
    Platform::FileDescriptor fEnding;
    std::atomic<bool> fClosed{false};
};

} // namespace IOKitClient
