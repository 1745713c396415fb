/*
 * Announces a service as gone while the last reference to it is still held.
 */
#include "VeltoDaemon/OV/IOService.h"

#include "VeltoDaemon/OV/KernelPorts.h"

namespace OV {

IOService::IOService(unsigned int service, MessageCenter<IOServiceGoneDeadMessage>& watchers)
    : IOObject(service), center(watchers) {}

IOService::~IOService() {
    mach_port_urefs_t references = 0;
    kern_return_t result = IOObjectGetKernelRetainCount(value, &references);
    // The base destructor releases after this body, so 1 means ours is the last; a failed query
    // counts as gone.
    if (result != KERN_SUCCESS || references == 1) {
        // A minimum of 0 shuts out no recipient, since no unsigned ID is below it.
        center.DistributeMessage(IOServiceGoneDeadMessage{value}, 0);
    }
}

} // namespace OV
