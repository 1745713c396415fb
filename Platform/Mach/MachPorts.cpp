// The mach_port_… calls, all on the one name space of this process.

#include <Mach/PortNameSpace.h>
#include <Mach/mach.h>

using Platform::Mach::PortNameSpace;

namespace {

// Each call below that takes a task makes this check first, so a foreign task gives
// KERN_INVALID_TASK whatever the other arguments are, even a null result pointer.
bool isOwnTask(ipc_space_t task) {
    return task == PortNameSpace::kTaskSelfName;
}

} // namespace

mach_port_t mach_task_self(void) {
    // A fixed value with no entry in the name space and no reference count: passing it as the name
    // to mach_port_deallocate gives KERN_INVALID_NAME.
    return PortNameSpace::kTaskSelfName;
}

kern_return_t mach_port_allocate(ipc_space_t task, mach_port_right_t right,
                                 mach_port_name_t* name) {
    if (!isOwnTask(task)) {
        return KERN_INVALID_TASK;
    }
    return PortNameSpace::shared().allocate(right, name);
}

kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name) {
    if (!isOwnTask(task)) {
        return KERN_INVALID_TASK;
    }
    return PortNameSpace::shared().deallocate(name);
}

kern_return_t mach_port_destroy(ipc_space_t task, mach_port_name_t name) {
    if (!isOwnTask(task)) {
        return KERN_INVALID_TASK;
    }
    return PortNameSpace::shared().destroy(name);
}

kern_return_t mach_port_mod_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta) {
    if (!isOwnTask(task)) {
        return KERN_INVALID_TASK;
    }
    return PortNameSpace::shared().modRefs(name, right, delta);
}

kern_return_t mach_port_get_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t* refs) {
    if (!isOwnTask(task)) {
        return KERN_INVALID_TASK;
    }
    return PortNameSpace::shared().getRefs(name, right, refs);
}

size_t PlatformMachLivePortNameCount(void) {
    // Counts names, not references: a name with three send references counts once, and it drops
    // out only when its last right goes.
    return PortNameSpace::shared().liveNameCount();
}
