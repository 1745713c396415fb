#pragma once

// The generic layer between this software and the driver's user client: it finds the
// user-client service by class name, opens a connection to it, optionally starts a
// listener thread on that connection, and turns each of the driver's generic external
// methods into one call. Every call returns an IOKit status, 0 for success.

#include "Shared/UcMsgData.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>
#include <IOKit/IOKitLib.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <optional>

class OrvaneShDrVeltoUsbUserClient : public NSObject {
public:
    // The body of a listener thread; it receives the object as its argument.
    using ThreadFunction = void* (*)(void*);

    static Retained<OrvaneShDrVeltoUsbUserClient> init();

    // Finds the first service of `driverClass`, opens a connection and the driver's use
    // of it, and starts `threadFunction` (if given) on a thread of its own. An earlier
    // connection of this object is disconnected first. Any failure: kIOReturnError.
    IOReturn Connect(const char* driverClass, ThreadFunction threadFunction);
    // For a caller that makes a few calls and leaves, such as the command-line control:
    // no listener and none of the pane's settle pause. The status says why it failed:
    // kIOReturnNoDevice when no service of the class is registered, otherwise the status
    // of the call that failed (the server's connection, IOServiceOpen or Open).
    IOReturn ConnectWithoutPause(const char* driverClass);
    // Ends and joins the listener, closes the driver's use and the connection; returns
    // the status of closing the connection.
    IOReturn Disconnect();

    IOReturn Open();
    IOReturn Close();
    IOReturn GetProperty(uint32_t property, uint32_t* value);
    IOReturn SetProperty(uint32_t property, uint32_t value);
    IOReturn GetData(uint32_t word, UcMsgData* data);
    IOReturn SetData(uint32_t word, UcMsgData* data);
    IOReturn SendMessage(uint32_t code);

    // The value of `key` on the first registry service of `driverClass`, for the caller to
    // release; null when there is no such service or property.
    CFTypeRef getRegistryEntryProperty_driverClass(CFStringRef key, const char* driverClass);

    io_connect_t GetConnection() const { return fConnection; }
    bool IsConnected() const { return fConnection != 0; }

    // The listener's side of the stop protocol. The listener reads the flag after every
    // entry; before it waits it publishes its notification port, so that Disconnect can
    // destroy the port and end the wait. Exactly one side destroys the port: a listener
    // whose publish fails (a stop came first) keeps its port, and a listener whose
    // withdraw fails lost it to Disconnect, which has destroyed it already.
    bool KeepListening() const { return fKeepListening.load(std::memory_order_acquire); }
    bool PublishListenerPort(mach_port_t port);
    bool WithdrawListenerPort(mach_port_t port);

protected:
    OrvaneShDrVeltoUsbUserClient() = default;
    // Does not close the connection: owners call Disconnect first. A listener still
    // running is ended and joined, though, since it uses this object.
    ~OrvaneShDrVeltoUsbUserClient() override;

    // Ends a running listener and joins it; nothing when there is none.
    void EndListener();

    // A driver call needs a connection; checked before each.
    IOReturn CallScalar(uint32_t selector, const uint32_t* input, uint32_t inputCount,
                        uint32_t* output, uint32_t outputCount);
    IOReturn CallStructureOut(uint32_t selector, const uint32_t* input, uint32_t inputCount,
                              void* structure, size_t* structureSize);
    IOReturn CallStructureIn(uint32_t selector, const uint32_t* input, uint32_t inputCount,
                             const void* structure, size_t structureSize);

private:
    IOReturn OpenConnection(const char* driverClass);
    void CloseConnection();
    IOReturn StartListener(ThreadFunction threadFunction);

    std::optional<pthread_t> fDataQueueThread;
    io_connect_t fConnection = 0;
    std::atomic<bool> fKeepListening{true};
    // The running listener's notification port: 0 before it is published or after it
    // is withdrawn, kListenerStopped once Disconnect has asked the listener to end.
    std::atomic<mach_port_t> fListenerPort{0};
};

// Prepares `connection`'s data queue for a listener: a notification port registered
// for `type`, and the queue memory (type 0) mapped anywhere into this task. On success
// the port, the address and the mapped size are stored; on failure nothing is kept.
IOReturn AllocateMachPort(io_connect_t connection, uint32_t type, mach_port_t* port,
                          vm_address_t* address, vm_size_t* size);
