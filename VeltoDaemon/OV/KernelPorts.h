#pragma once

#include <IOKit/IOKitLib.h>
#include <Mach/mach.h>

namespace OV {

// Stores into `count` the number of user references this task holds to the object's send
// right; returns the result of the query.
kern_return_t IOObjectGetKernelRetainCount(io_object_t object, mach_port_urefs_t* count);

// Gives back one user reference of this task to `port`.
kern_return_t MachPortDeallocate(mach_port_t port);

} // namespace OV
