#pragma once

// The port names of this process (the space of mach_task_self()) and the rights each
// denotes. The mach_port_… calls work on the one shared() space; the I/O Kit client uses
// the C++ calls below to name its objects and to find them again.

#include <Mach/PortKey.h>
#include <Mach/PortObject.h>
#include <Mach/mach.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace Platform::Mach {

class ReceivePort;

class PortNameSpace {
public:
    static PortNameSpace& shared();
    // The name mach_task_self() returns. It is never handed out for anything else.
    static constexpr mach_port_name_t kTaskSelfName = 0x103;

    PortNameSpace() = default;
    PortNameSpace(const PortNameSpace&) = delete;
    PortNameSpace& operator=(const PortNameSpace&) = delete;
    ~PortNameSpace();

    // A new name denoting a send right to `object`, with one user reference.
    // MACH_PORT_NULL when `object` is empty or no name is free.
    mach_port_name_t insertSendRight(std::shared_ptr<PortObject> object);
    // While a name for `key` lives, adds one user reference to it and returns it, leaving
    // `make` uncalled. Otherwise names what `make` returns, as above. `make` runs with the
    // name space locked: it must not call back into it.
    mach_port_name_t insertSendRight(const PortKey& key,
                                     const std::function<std::shared_ptr<PortObject>()>& make);
    // The live name for `key`, if any; no reference is added.
    std::optional<mach_port_name_t> nameForKey(const PortKey& key) const;

    // A new name denoting the receive right of a new port.
    mach_port_name_t allocateReceivePort();

    // The object a live name stands for, or null. The pointer keeps it alive.
    std::shared_ptr<PortObject> lookUp(mach_port_name_t name) const;
    template <typename T> std::shared_ptr<T> lookUp(mach_port_name_t name) const {
        return std::dynamic_pointer_cast<T>(lookUp(name));
    }

    kern_return_t allocate(mach_port_right_t right, mach_port_name_t* name);
    kern_return_t deallocate(mach_port_name_t name);
    kern_return_t destroy(mach_port_name_t name);
    kern_return_t modRefs(mach_port_name_t name, mach_port_right_t right, mach_port_delta_t delta);
    kern_return_t getRefs(mach_port_name_t name, mach_port_right_t right,
                          mach_port_urefs_t* refs) const;

    std::size_t liveNameCount() const;

private:
    struct Entry {
        std::shared_ptr<PortObject> object;
        std::optional<PortKey> key;
        mach_port_urefs_t sendRefs = 0;
        mach_port_urefs_t deadNameRefs = 0;
        bool receive = false;
        bool portSet = false;

        bool denotesAnyRight() const {
            return sendRefs > 0 || deadNameRefs > 0 || receive || portSet;
        }
    };
    // What is left to do, outside the lock, once a name has died.
    struct Death {
        mach_port_name_t name = MACH_PORT_NULL;
        std::shared_ptr<PortObject> object;
    };

    mach_port_name_t insertLocked(Entry entry);
    mach_port_name_t freshNameLocked();
    Death removeIfRightlessLocked(mach_port_name_t name);
    Death removeLocked(mach_port_name_t name);
    static void finish(Death death);

    mutable std::mutex fLock;
    std::unordered_map<mach_port_name_t, Entry> fEntries;
    std::map<PortKey, mach_port_name_t> fNamesByKey;
    mach_port_name_t fNextName = 0x203;
};

} // namespace Platform::Mach
