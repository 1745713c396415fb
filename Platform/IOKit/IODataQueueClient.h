#pragma once

// The reader's calls on a data queue mapped from a user client (IOConnectMapMemory), and
// the port its "data available" notifications arrive on.

#include <IOKit/IODataQueueShared.h>
#include <IOKit/IOReturn.h>
#include <Mach/mach.h>
#include <System/MacTypes.h>

// True when the queue holds at least one entry.
Boolean IODataQueueDataAvailable(IODataQueueMemory* dataQueue);

// The next entry, left in the queue; null when the queue is empty or damaged.
IODataQueueEntry* IODataQueuePeek(IODataQueueMemory* dataQueue);

// Takes the next entry out of the queue, copying its data to `data`. On entry
// `*dataSize` is the room at `data`; on success it is the entry's size. With `data` null
// the entry is dropped. kIOReturnUnderrun: the queue is empty. kIOReturnNoSpace: the entry
// is larger than `*dataSize`; it stays in the queue and `*dataSize` tells its size.
// kIOReturnError: the queue's memory is damaged.
IOReturn IODataQueueDequeue(IODataQueueMemory* dataQueue, void* data, UInt32* dataSize);

// Blocks until a notification arrives on `notificationPort`. A non-zero result when the
// port is not a live receive port, is destroyed meanwhile, or its sender is gone (the
// connection closed or the server lost).
IOReturn IODataQueueWaitForAvailableData(IODataQueueMemory* dataQueue,
                                         mach_port_t notificationPort);

// A new receive port for the queue's notifications, MACH_PORT_NULL when none can be made.
// Give it to IOConnectSetNotificationPort; destroy it with mach_port_destroy.
mach_port_t IODataQueueAllocateNotificationPort(void);
