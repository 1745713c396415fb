/*
 * Gives C callers access to the I/O Kit through handles: most calls return a status and write
 * their result through a pointer argument, while some return the handle, object or boolean itself.
 * Handles are port names with user references, so one obtained here is given back with
 * IOObjectRelease. Notifications need an order of calls: create a port, add its run loop source to
 * a run loop, then register a matching dictionary and drain the iterator that comes back.
 * Connections run from IOServiceOpen through the IOConnect calls to IOServiceClose.
 */
#pragma once

// The I/O Kit's user-space calls: registry queries and iterators, matching
// notifications delivered on a run loop, user-client connections with their external
// methods, notification ports and shared memory. They reach the kernel's stand-in, the
// simulator (`iokit-sim`) or the real bus (`iokit-host`), over a UNIX-domain socket named
// by IOKIT_SOCKET (or its older name IOKIT_SIM_SOCKET).

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOReturn.h>
#include <IOKit/IOTypes.h>
#include <Mach/mach.h>

#include <cstddef>
#include <cstdint>

// The default master port. IOMasterPort hands back this same name.
extern const mach_port_t kIOMasterPortDefault;

// An incomplete type to callers, who hold only the pointer. It is made by IONotificationPortCreate
// and ends with IONotificationPortDestroy, after which the pointer must not be used.
typedef struct IONotificationPort* IONotificationPortRef;
typedef void (*IOServiceMatchingCallback)(void* refcon, io_iterator_t iterator);

kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);

// Objects.
kern_return_t IOObjectRelease(io_object_t object);
// Adds a user reference to the name, to be balanced by one more IOObjectRelease.
kern_return_t IOObjectRetain(io_object_t object);
// `className` needs room for 128 characters. As a parameter the array type decays to a pointer, so
// the compiler does not check the size of the caller's buffer.
kern_return_t IOObjectGetClass(io_object_t object, io_name_t className);
// The boolean result leaves no room for a status, so a failure cannot be told from a class that
// does not conform.
boolean_t IOObjectConformsTo(io_object_t object, const io_name_t className);
boolean_t IOObjectIsEqualTo(io_object_t object, io_object_t anObject);

// Iterators.
io_object_t IOIteratorNext(io_iterator_t iterator);
void IOIteratorReset(io_iterator_t iterator);
boolean_t IOIteratorIsValid(io_iterator_t iterator);

// Matching. Both calls consume one reference to `matching`.
CFMutableDictionaryRef IOServiceMatching(const char* name);
// On success the caller owns the iterator. It is walked with IOIteratorNext until that returns 0,
// releasing each entry and finally the iterator.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching,
                                           io_iterator_t* existing);
// The form for a single match: the caller owns the returned service, and 0 means that there is
// none.
io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching);

// Notifications.
IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort);
// Null is accepted and does nothing.
void IONotificationPortDestroy(IONotificationPortRef notify);
// Callbacks run on the run loop this source is added to; until it is added, none are delivered.
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);
// Accepts the four arrival types; kIOTerminatedNotification gives kIOReturnUnsupported. The
// returned iterator already holds the services present now, and it must be drained before the
// callback can run for later ones. Since `matching` is consumed on failure too, a caller must not
// release it after an error.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const io_name_t notificationType,
                                               CFDictionaryRef matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification);

// Registry.
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);
// The caller owns the new dictionary and releases it.
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry,
                                                CFMutableDictionaryRef* properties,
                                                CFAllocatorRef allocator, IOOptionBits options);
kern_return_t IORegistryEntrySetCFProperties(io_registry_entry_t entry, CFTypeRef properties);
kern_return_t IORegistryEntrySetCFProperty(io_registry_entry_t entry, CFStringRef propertyName,
                                           CFTypeRef property);
// Covers the direct children only; IORegistryEntryCreateIterator can go deeper.
kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane,
                                              io_iterator_t* iterator);
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t* parent);
// With options 0 it covers the direct children, and kIORegistryIterateRecursively descends
// further. Adding kIORegistryIterateParents, 1 | 2 = 3, climbs through the parents instead.
kern_return_t IORegistryEntryCreateIterator(io_registry_entry_t entry, const io_name_t plane,
                                            IOOptionBits options, io_iterator_t* iterator);
// The ID identifies the registry entry itself, whereas the handle is a port name that has meaning
// only within this process.
kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID);
kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name);

// User-client connections.
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect);
// A connection not closed here is closed when its name dies, through
// ConnectionObject::portNameDied.
kern_return_t IOServiceClose(io_connect_t connect);

// Scalars are counted in elements and structures in bytes. Both output counts go in as capacity
// and come back as the amount returned: with room for 4 scalars, set *outputCnt to 4, and it reads
// 2 if the method gave two.
kern_return_t IOConnectCallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt);
kern_return_t IOConnectCallScalarMethod(io_connect_t connection, uint32_t selector,
                                        const uint64_t* input, uint32_t inputCnt, uint64_t* output,
                                        uint32_t* outputCnt);
kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector,
                                        const void* inputStruct, size_t inputStructCnt,
                                        void* outputStruct, size_t* outputStructCnt);

// The older calls with 32-bit scalars passed as variable arguments: the scalar inputs as
// int values, then (ScalarIScalarO) one int* per scalar output, or (ScalarIStructureI,
// ScalarIStructureO) one pointer to the structure.
kern_return_t IOConnectMethodScalarIScalarO(io_connect_t connect, uint32_t index,
                                            IOItemCount scalarInputCount,
                                            IOItemCount scalarOutputCount, ...);
// The variable arguments are not type-checked, so the count must match what is passed: a
// scalarInputCount of 2 means two ints and then the pointer. *structureSize holds the buffer's
// capacity going in and the bytes returned coming out.
kern_return_t IOConnectMethodScalarIStructureO(io_connect_t connect, uint32_t index,
                                               IOItemCount scalarInputCount,
                                               IOByteCount* structureSize, ...);
kern_return_t IOConnectMethodScalarIStructureI(io_connect_t connect, uint32_t index,
                                               IOItemCount scalarInputCount,
                                               IOByteCount structureSize, ...);

kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference);
// With kIOMapAnywhere the address is chosen for the caller and written to *atAddress; without it,
// *atAddress is the address asked for. Keep the result, as IOConnectUnmapMemory needs it.
kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 vm_address_t* atAddress, vm_size_t* ofSize, IOOptionBits options);
kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, task_port_t fromTask,
                                   vm_address_t atAddress);
