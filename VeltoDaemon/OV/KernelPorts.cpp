/*
 * Queries and gives back this task's own user references to Mach ports.
 */
#include "VeltoDaemon/OV/KernelPorts.h"

namespace OV {

kern_return_t IOObjectGetKernelRetainCount(io_object_t object, mach_port_urefs_t* count) {
    // User space holds I/O Kit objects as send rights, so that right is counted.
    return mach_port_get_refs(mach_task_self(), object, MACH_PORT_RIGHT_SEND, count);
}

kern_return_t MachPortDeallocate(mach_port_t port) {
    return mach_port_deallocate(mach_task_self(), port);
}

} // namespace OV
