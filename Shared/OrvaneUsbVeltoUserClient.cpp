/*
 * Carries the settings record and raw selector calls to the driver, and runs the thread body that
 * listens on the connection's data queue. The four data calls first check that the client is
 * connected, then pass their arguments to CallStructureOut or CallStructureIn. ListenForData maps
 * the queue, publishes its port to the client, listens until told to stop and then undoes the
 * mapping. The thread and the client share the stop flag and the published port, so the destructor
 * ends the listener before it lets go of the settings model.
 */
#include "Shared/OrvaneUsbVeltoUserClient.h"

#include "Shared/OrvaneDriverInterface.h"
#include "Shared/OrvaneExternalMethods.h"
#include "Shared/OrvaneUsbVeltoPreferences.h"

#include <IOKit/IODataQueueClient.h>
#include <Mach/mach.h>

#include <array>
#include <cstring>

Retained<OrvaneUsbVeltoUserClient>
OrvaneUsbVeltoUserClient::initWithPreferences(OrvaneUsbVeltoPreferences* prefs) {
    if (prefs == nullptr) {
        return nullptr;
    }
    return Retained<OrvaneUsbVeltoUserClient>::adopt(new OrvaneUsbVeltoUserClient(prefs));
}

OrvaneUsbVeltoUserClient::OrvaneUsbVeltoUserClient(OrvaneUsbVeltoPreferences* prefs)
    : fPreferences(Retained<OrvaneUsbVeltoPreferences>::retain(prefs)) {}

OrvaneUsbVeltoUserClient::~OrvaneUsbVeltoUserClient() {
    // A listener still running reads the settings model; it must be gone first.
    EndListener();
    fPreferences.reset();
}

IOReturn OrvaneUsbVeltoUserClient::GetPreferenceData(PreferenceData* data) {
    // The connection is checked before the argument, so an unconnected client answers
    // kIOReturnOffline even for a null record.
    if (!IsConnected()) {
        return kIOReturnOffline;
    }
    if (data == nullptr) {
        return kIOReturnBadArgument;
    }
    size_t size = sizeof(PreferenceData);
    return CallStructureOut(kOrvaneSelectorGetPreferenceData, nullptr, 0, data, &size);
}

IOReturn OrvaneUsbVeltoUserClient::SetPreferenceData(PreferenceData* data) {
    if (!IsConnected()) {
        return kIOReturnOffline;
    }
    if (data == nullptr) {
        return kIOReturnBadArgument;
    }
    return CallStructureIn(kOrvaneSelectorSetPreferenceData, nullptr, 0, data,
                           sizeof(PreferenceData));
}

IOReturn OrvaneUsbVeltoUserClient::GetData(uint32_t selector, void* buffer, size_t* size,
                                           uint32_t scalarCount, uint32_t s0, uint32_t s1,
                                           uint32_t s2, uint32_t s3) {
    if (!IsConnected()) {
        return kIOReturnOffline;
    }
    // Without a size there is no capacity to honour, and a capacity needs its buffer.
    if (size == nullptr || (buffer == nullptr && *size != 0) ||
        scalarCount > kOrvaneMaxScalarInputs) {
        return kIOReturnBadArgument;
    }
    // All four values are placed in the array, but the driver call is told to use just the first
    // `scalarCount`. A count of 0 sends none of them.
    const uint32_t scalars[] = {s0, s1, s2, s3};
    return CallStructureOut(selector, scalars, scalarCount, buffer, size);
}

IOReturn OrvaneUsbVeltoUserClient::SetData(uint32_t selector, const void* data, size_t size) {
    if (!IsConnected()) {
        return kIOReturnOffline;
    }
    return CallStructureIn(selector, nullptr, 0, data, size);
}

namespace {

void* StatusResult(IOReturn status) {
    // Widening through intptr_t keeps the sign, so on a 64-bit system 0xE00002C2 becomes
    // 0xFFFFFFFFE00002C2. Narrowing the pointer's value to 32 bits gives the status back.
    return reinterpret_cast<void*>(static_cast<intptr_t>(status));
}

// Takes every entry the queue holds; true when the listener is to end.
bool DrainQueue(OrvaneUsbVeltoUserClient* client, IODataQueueMemory* queue) {
    std::array<uint32_t, kOrvaneDataQueueMinimumSize / sizeof(uint32_t)> buffer;
    static_assert(sizeof(buffer) == kOrvaneDataQueueMinimumSize);
    for (;;) {
        // Set again on each pass, because the dequeue call takes the capacity in this variable and
        // replaces it with the entry's size.
        uint32_t size = sizeof(buffer);
        IOReturn status = IODataQueueDequeue(queue, buffer.data(), &size);
        if (status == kIOReturnNoSpace) {
            return true;
        }
        // An empty queue ends up here, which is the normal way out: false sends Listen back to
        // waiting.
        if (status != kIOReturnSuccess) {
            return false;
        }
        // Checked after each entry, so a stop request takes effect even while the driver keeps the
        // queue filled.
        if (!client->KeepListening()) {
            return true;
        }
        uint32_t code = 0;
        // An entry shorter than four bytes cannot hold a code and is dropped. Longer ones are
        // compared by their first four bytes only.
        if (size >= sizeof(code)) {
            std::memcpy(&code, buffer.data(), sizeof(code));
            if (code == kOrvaneDataQueueStopCode) {
                return true;
            }
        }
    }
}

void Listen(OrvaneUsbVeltoUserClient* client, IODataQueueMemory* queue, mach_port_t port) {
    // The flag is also looked at before each wait, so a stop that comes between two
    // wake-ups does not have to wait for the driver.
    while (client->KeepListening()) {
        if (IODataQueueWaitForAvailableData(queue, port) != kIOReturnSuccess) {
            return;
        }
        if (DrainQueue(client, queue)) {
            return;
        }
    }
}

} // namespace

void* ListenForData(void* object) {
    auto* client = static_cast<OrvaneUsbVeltoUserClient*>(object);
    if (client == nullptr) {
        return StatusResult(kIOReturnBadArgument);
    }
    io_connect_t connection = client->GetConnection();
    mach_port_t port = MACH_PORT_NULL;
    vm_address_t address = 0;
    vm_size_t size = 0;
    IOReturn status =
        AllocateMachPort(connection, kOrvaneDataQueueNotificationType, &port, &address, &size);
    if (status != kIOReturnSuccess) {
        return StatusResult(status);
    }
    // The thread listens only if the client took the port and the mapping is at least the minimum
    // queue size. In the other cases it goes straight to the clean-up below.
    bool published = client->PublishListenerPort(port);
    if (published && size >= kOrvaneDataQueueMinimumSize && connection != 0 &&
        client->HasPreferences()) {
        Listen(client, reinterpret_cast<IODataQueueMemory*>(address), port);
    }
    // The mapping is undone whether or not the thread listened, and only after Listen has
    // returned, since Listen reads the queue in that memory. From here on the thread's result is
    // the status of this call, not the reason listening ended.
    status =
        IOConnectUnmapMemory(connection, kOrvaneDataQueueMemoryType, mach_task_self(), address);
    // A port that was never published still belongs to this thread, which destroys it. A published
    // one is destroyed here only if the client lets it be withdrawn; otherwise this thread must
    // leave it alone.
    if (!published || client->WithdrawListenerPort(port)) {
        mach_port_destroy(mach_task_self(), port);
    }
    return StatusResult(status);
}
