#pragma once

// Port names of this process and the user references they carry.
//
// A name stands for rights: a send right with a count of user references, a receive
// right, a port set or a dead name. A name lives as long as it denotes any right; when
// its last user reference goes, the name dies and every later call on it fails with
// KERN_INVALID_NAME. Every call is thread-safe.

#include <cstddef>
#include <cstdint>

typedef uint32_t natural_t;
typedef int32_t integer_t;

typedef natural_t mach_port_name_t;
typedef mach_port_name_t mach_port_t;
typedef mach_port_t task_t;
typedef mach_port_t task_port_t;
typedef mach_port_t ipc_space_t;

typedef natural_t mach_port_right_t;
typedef natural_t mach_port_urefs_t;
typedef integer_t mach_port_delta_t;
typedef natural_t mach_port_type_t;

typedef int kern_return_t;
typedef kern_return_t mach_msg_return_t;
typedef int boolean_t;

#ifndef VM_ADDRESS_TYPES_DEFINED
#define VM_ADDRESS_TYPES_DEFINED
typedef uintptr_t vm_address_t;
typedef size_t vm_size_t;
#endif

#define MACH_PORT_NULL ((mach_port_name_t)0)
#define MACH_PORT_DEAD ((mach_port_name_t)~0u)
#define MACH_PORT_VALID(name) (((name) != MACH_PORT_NULL) && ((name) != MACH_PORT_DEAD))

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Kernel return codes.
#define KERN_SUCCESS 0
#define KERN_INVALID_ADDRESS 1
#define KERN_PROTECTION_FAILURE 2
#define KERN_NO_SPACE 3
#define KERN_INVALID_ARGUMENT 4
#define KERN_FAILURE 5
#define KERN_RESOURCE_SHORTAGE 6
#define KERN_NOT_RECEIVER 7
#define KERN_NO_ACCESS 8
#define KERN_NAME_EXISTS 13
#define KERN_ABORTED 14
#define KERN_INVALID_NAME 15
#define KERN_INVALID_TASK 16
#define KERN_INVALID_RIGHT 17
#define KERN_INVALID_VALUE 18
#define KERN_UREFS_OVERFLOW 19
#define KERN_INVALID_CAPABILITY 20

// Results of receiving a message on a port.
#define MACH_MSG_SUCCESS 0x00000000
#define MACH_RCV_INVALID_NAME 0x10004002
#define MACH_RCV_TIMED_OUT 0x10004003
#define MACH_RCV_INTERRUPTED 0x10004005
#define MACH_RCV_PORT_CHANGED 0x10004006
#define MACH_RCV_PORT_DIED 0x10004009

// The kinds of right a name can denote.
#define MACH_PORT_RIGHT_SEND ((mach_port_right_t)0)
#define MACH_PORT_RIGHT_RECEIVE ((mach_port_right_t)1)
#define MACH_PORT_RIGHT_SEND_ONCE ((mach_port_right_t)2)
#define MACH_PORT_RIGHT_PORT_SET ((mach_port_right_t)3)
#define MACH_PORT_RIGHT_DEAD_NAME ((mach_port_right_t)4)
#define MACH_PORT_RIGHT_NUMBER ((mach_port_right_t)5)

// The most user references one right of a name can carry.
#define MACH_PORT_UREFS_MAX ((mach_port_urefs_t)0xffff)

// The name of this process's own task, the only task these calls accept.
mach_port_t mach_task_self(void);

kern_return_t mach_port_allocate(ipc_space_t task, mach_port_right_t right, mach_port_name_t* name);
// Gives back one user reference to the send or dead-name right of `name`.
kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name);
// Removes every right `name` denotes at once; the name dies.
kern_return_t mach_port_destroy(ipc_space_t task, mach_port_name_t name);
kern_return_t mach_port_mod_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta);
kern_return_t mach_port_get_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t* refs);

// For tests: how many port names of this process are alive now.
size_t PlatformMachLivePortNameCount(void);
