/*
 * Carries calls from this process to the driver over one I/O Kit connection. Both connect
 * functions drop an earlier connection, open the first matching service and then issue the
 * driver's open call; only Connect can add a listener thread. The driver's methods go through
 * three small gates that refuse to run while fConnection is 0, and Disconnect undoes the sequence
 * in reverse. A flag and a port, both atomic, are shared with the listener and settle which side
 * destroys the port. AllocateMachPort stands outside the class and sets up the queue for a
 * listener.
 */
#include "Shared/OrvaneShDrVeltoUsbUserClient.h"

#include "Shared/OrvaneDriverInterface.h"
#include "Shared/OrvaneExternalMethods.h"
#include "Shared/OrvaneIOObject.h"

#include <Carbon/Carbon.h>
#include <IOKit/IODataQueueClient.h>
#include <Mach/mach.h>

namespace {

// A connection made without a listener (the pane's kind) starts with a pause of this many
// ticks, 200 ms, whether or not a service is there.
constexpr unsigned long kConnectSettleTicks = 12;

// Never a port name: marks that Disconnect has asked the listener to end.
constexpr mach_port_t kListenerStopped = MACH_PORT_DEAD;

} // namespace

Retained<OrvaneShDrVeltoUsbUserClient> OrvaneShDrVeltoUsbUserClient::init() {
    return Retained<OrvaneShDrVeltoUsbUserClient>::adopt(new OrvaneShDrVeltoUsbUserClient());
}

OrvaneShDrVeltoUsbUserClient::~OrvaneShDrVeltoUsbUserClient() {
    EndListener();
    fConnection = 0;
    fDataQueueThread.reset();
    fKeepListening.store(false, std::memory_order_release);
}

IOReturn OrvaneShDrVeltoUsbUserClient::Connect(const char* driverClass,
                                               ThreadFunction threadFunction) {
    // The pause comes before the service lookup, so a service that registers during it can still
    // be found. Delay counts ticks of about a sixtieth of a second: 12 / 60 gives 0.2 s.
    if (threadFunction == nullptr) {
        unsigned long finalTicks = 0;
        Delay(kConnectSettleTicks, &finalTicks);
    }
    // Reconnecting must not leave the earlier connection, its thread or its mapping behind.
    if (fConnection != 0 || fDataQueueThread) {
        Disconnect();
    }
    if (OpenConnection(driverClass) != kIOReturnSuccess) {
        return kIOReturnError;
    }
    // If the driver refuses, there is no use of it to close, so only the connection is given back.
    // That also sets fConnection to 0, and later calls return kIOReturnOffline instead of using a
    // closed connection.
    if (Open() != kIOReturnSuccess) {
        CloseConnection();
        return kIOReturnError;
    }
    if (threadFunction != nullptr && StartListener(threadFunction) != kIOReturnSuccess) {
        CloseConnection();
        return kIOReturnError;
    }
    return kIOReturnSuccess;
}

IOReturn OrvaneShDrVeltoUsbUserClient::ConnectWithoutPause(const char* driverClass) {
    if (fConnection != 0 || fDataQueueThread) {
        Disconnect();
    }
    if (IOReturn status = OpenConnection(driverClass); status != kIOReturnSuccess) {
        return status;
    }
    if (IOReturn status = Open(); status != kIOReturnSuccess) {
        CloseConnection();
        return status;
    }
    return kIOReturnSuccess;
}

IOReturn OrvaneShDrVeltoUsbUserClient::OpenConnection(const char* driverClass) {
    mach_port_t masterPort = MACH_PORT_NULL;
    if (kern_return_t status = IOMasterPort(MACH_PORT_NULL, &masterPort); status != KERN_SUCCESS) {
        return status;
    }
    CFMutableDictionaryRef matching = IOServiceMatching(driverClass);
    if (matching == nullptr) {
        return kIOReturnError;
    }
    io_iterator_t rawIterator = 0;
    // This call consumes the reference to matching whether or not it succeeds, so neither path
    // releases the dictionary.
    if (IOServiceGetMatchingServices(masterPort, matching, &rawIterator) != KERN_SUCCESS) {
        return kIOReturnError;
    }
    // Declared outside the inner block so that it outlives the iterator, which is released at the
    // block's end. Only the first match is taken, and its reference is dropped on return because
    // an open connection does not depend on it.
    OrvaneIOObject service;
    {
        OrvaneIOObject iterator(rawIterator);
        service.reset(IOIteratorNext(iterator.get()));
    }
    if (!service) {
        return kIOReturnNoDevice;
    }
    io_connect_t connection = 0;
    if (kern_return_t status = IOServiceOpen(service.get(), mach_task_self(),
                                             kOrvaneUserClientConnectionType, &connection);
        status != KERN_SUCCESS) {
        return status;
    }
    // Stored only after a successful open. On a failure fConnection stays 0, since both callers
    // disconnect an earlier connection first.
    fConnection = connection;
    return kIOReturnSuccess;
}

void OrvaneShDrVeltoUsbUserClient::CloseConnection() {
    IOServiceClose(fConnection);
    fConnection = 0;
}

IOReturn OrvaneShDrVeltoUsbUserClient::StartListener(ThreadFunction threadFunction) {
    // Both values must be in place before the thread exists. The new thread may publish its port
    // at once, and a store of 0 after that would erase it, leaving EndListener no port to destroy
    // and the wait without an end.
    fKeepListening.store(true, std::memory_order_release);
    fListenerPort.store(0, std::memory_order_release);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, threadFunction, this) != 0) {
        return kIOReturnError;
    }
    // Recorded only when a thread was really created, because EndListener joins whatever is held
    // here.
    fDataQueueThread = thread;
    return kIOReturnSuccess;
}

IOReturn OrvaneShDrVeltoUsbUserClient::Disconnect() {
    // The listener ends first because it uses this object. The driver's close call must then
    // precede IOServiceClose, since it travels over that same connection; its status is dropped.
    EndListener();
    Close();
    IOReturn status = IOServiceClose(fConnection);
    fConnection = 0;
    return status;
}

void OrvaneShDrVeltoUsbUserClient::EndListener() {
    if (!fDataQueueThread) {
        return;
    }
    // The listener leaves its wait only for a queue entry or a failed wait; destroying
    // its port fails the wait, and the cleared flag stops it after any entry in hand.
    fKeepListening.store(false, std::memory_order_release);
    // The exchange takes the port and leaves the stop mark in one step, so the two sides cannot
    // both claim it. A port that comes back now belongs to this side; a 0 means the listener has
    // not published yet or has already withdrawn, and there is nothing to destroy here.
    mach_port_t port = fListenerPort.exchange(kListenerStopped, std::memory_order_acq_rel);
    if (port != 0 && port != kListenerStopped) {
        mach_port_destroy(mach_task_self(), port);
    }
    // The join has to come before the resets below. Until the thread ends it may still read the
    // flag or try to publish, and a flag back at true or a port back at 0 would let it go on
    // waiting.
    pthread_join(*fDataQueueThread, nullptr);
    fDataQueueThread.reset();
    fListenerPort.store(0, std::memory_order_release);
    fKeepListening.store(true, std::memory_order_release);
}

// Succeeds only from 0. Once EndListener has left its stop mark the comparison fails, and false
// tells the listener not to start a wait that no port destruction would end.
bool OrvaneShDrVeltoUsbUserClient::PublishListenerPort(mach_port_t port) {
    mach_port_t expected = 0;
    return fListenerPort.compare_exchange_strong(expected, port, std::memory_order_acq_rel);
}

// Succeeds only while this very port is still stored. After EndListener's exchange the stop mark
// is there instead, so the result is false and the mark stays in place.
bool OrvaneShDrVeltoUsbUserClient::WithdrawListenerPort(mach_port_t port) {
    mach_port_t expected = port;
    return fListenerPort.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

IOReturn OrvaneShDrVeltoUsbUserClient::CallScalar(uint32_t selector, const uint32_t* input,
                                                  uint32_t inputCount, uint32_t* output,
                                                  uint32_t outputCount) {
    if (fConnection == 0) {
        return kIOReturnOffline;
    }
    return OrvaneCallScalarMethod(fConnection, selector, input, inputCount, output, outputCount);
}

IOReturn OrvaneShDrVeltoUsbUserClient::CallStructureOut(uint32_t selector, const uint32_t* input,
                                                        uint32_t inputCount, void* structure,
                                                        size_t* structureSize) {
    if (fConnection == 0) {
        return kIOReturnOffline;
    }
    return OrvaneCallStructureOutMethod(fConnection, selector, input, inputCount, structure,
                                        structureSize);
}

IOReturn OrvaneShDrVeltoUsbUserClient::CallStructureIn(uint32_t selector, const uint32_t* input,
                                                       uint32_t inputCount, const void* structure,
                                                       size_t structureSize) {
    if (fConnection == 0) {
        return kIOReturnOffline;
    }
    return OrvaneCallStructureInMethod(fConnection, selector, input, inputCount, structure,
                                       structureSize);
}

IOReturn OrvaneShDrVeltoUsbUserClient::Open() {
    return CallScalar(kOrvaneSelectorOpen, nullptr, 0, nullptr, 0);
}

IOReturn OrvaneShDrVeltoUsbUserClient::Close() {
    return CallScalar(kOrvaneSelectorClose, nullptr, 0, nullptr, 0);
}

IOReturn OrvaneShDrVeltoUsbUserClient::GetProperty(uint32_t property, uint32_t* value) {
    if (value == nullptr) {
        return kIOReturnBadArgument;
    }
    return CallScalar(kOrvaneSelectorGetProperty, &property, 1, value, 1);
}

IOReturn OrvaneShDrVeltoUsbUserClient::SetProperty(uint32_t property, uint32_t value) {
    // Property and value travel as two scalars: property 1002 with value 5 goes out as {1002, 5}
    // with a count of 2. SetData uses the same selector number but sends one scalar and a record.
    const uint32_t input[] = {property, value};
    return CallScalar(kOrvaneSelectorSetProperty, input, 2, nullptr, 0);
}

IOReturn OrvaneShDrVeltoUsbUserClient::GetData(uint32_t word, UcMsgData* data) {
    if (data == nullptr) {
        return kIOReturnBadArgument;
    }
    // Tells the call how much room data has, and receives the length written. It stays local, so
    // the caller gets only the status.
    size_t size = sizeof(UcMsgData);
    return CallStructureOut(kOrvaneSelectorGetData, &word, 1, data, &size);
}

IOReturn OrvaneShDrVeltoUsbUserClient::SetData(uint32_t word, UcMsgData* data) {
    if (data == nullptr) {
        return kIOReturnBadArgument;
    }
    return CallStructureIn(kOrvaneSelectorSetData, &word, 1, data, sizeof(UcMsgData));
}

IOReturn OrvaneShDrVeltoUsbUserClient::SendMessage(uint32_t code) {
    return CallScalar(kOrvaneSelectorSendMessage, &code, 1, nullptr, 0);
}

// Needs no open connection: it looks the service up afresh on each call and leaves fConnection
// alone. The lookup consumes matching, and the service reference is released on return, while the
// copied property remains valid for the caller.
CFTypeRef
OrvaneShDrVeltoUsbUserClient::getRegistryEntryProperty_driverClass(CFStringRef key,
                                                                   const char* driverClass) {
    mach_port_t masterPort = MACH_PORT_NULL;
    if (key == nullptr || IOMasterPort(MACH_PORT_NULL, &masterPort) != KERN_SUCCESS) {
        return nullptr;
    }
    CFMutableDictionaryRef matching = IOServiceMatching(driverClass);
    if (matching == nullptr) {
        return nullptr;
    }
    OrvaneIOObject service(IOServiceGetMatchingService(masterPort, matching));
    if (!service) {
        return nullptr;
    }
    return IORegistryEntryCreateCFProperty(service.get(), key, kCFAllocatorDefault, 0);
}

IOReturn AllocateMachPort(io_connect_t connection, uint32_t type, mach_port_t* port,
                          vm_address_t* address, vm_size_t* size) {
    if (connection == 0 || port == nullptr || address == nullptr || size == nullptr) {
        return kIOReturnBadArgument;
    }
    mach_port_t notificationPort = IODataQueueAllocateNotificationPort();
    if (notificationPort == MACH_PORT_NULL) {
        return kIOReturnError;
    }
    // The driver gets the port before the memory is mapped, and the mapping is skipped if that
    // registration fails, so one status covers both steps.
    IOReturn status = IOConnectSetNotificationPort(connection, type, notificationPort, 0);
    vm_address_t mappedAddress = 0;
    vm_size_t mappedSize = 0;
    if (status == kIOReturnSuccess) {
        status = IOConnectMapMemory(connection, kOrvaneDataQueueMemoryType, mach_task_self(),
                                    &mappedAddress, &mappedSize, kIOMapAnywhere);
    }
    // Either failure destroys the port made above. The caller's three variables are written only
    // after both steps succeed, so on an error they keep their old values.
    if (status != kIOReturnSuccess) {
        mach_port_destroy(mach_task_self(), notificationPort);
        return status;
    }
    *port = notificationPort;
    *address = mappedAddress;
    *size = mappedSize;
    return kIOReturnSuccess;
}
