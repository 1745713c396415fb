#pragma once

// What a port name of this process stands for: an object of the I/O Kit client (a
// registry entry, an iterator, a connection ...) or a receive port. The name space holds
// it by shared ownership, so an object looked up on one thread stays alive while that
// thread uses it, even when another thread lets the name die meanwhile.

#include <Mach/mach.h>

namespace Platform::Mach {

class PortObject {
public:
    PortObject() = default;
    PortObject(const PortObject&) = delete;
    PortObject& operator=(const PortObject&) = delete;
    virtual ~PortObject() = default;

    // Runs once, when `name` (the name this object had) dies: its last user reference went
    // or it was destroyed. It runs on the thread that let the name go, after the name has
    // left the name space and without any of its locks held, so it may make any call,
    // including calls on the name space and blocking ones.
    virtual void portNameDied(mach_port_name_t name) { (void)name; }
};

} // namespace Platform::Mach
