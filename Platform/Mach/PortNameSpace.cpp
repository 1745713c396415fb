/*
 * Keeps a locked table from port names to objects and the rights held on them, plus an index from
 * keys to names so that a keyed object is named once. Names enter through insertLocked and leave
 * through removeLocked, which keeps table and index in step. Calls that can end a name work in two
 * stages: under fLock they change the counts and move the object of a dead name into a Death, then
 * finish runs the object's hook after the lock is released. Methods ending in Locked expect the
 * caller to hold fLock.
 */
#include <Mach/PortNameSpace.h>

#include <Mach/ReceivePort.h>

#include <limits>
#include <utility>

namespace Platform::Mach {

namespace {

// The type is unsigned, so one comparison covers the range. MACH_PORT_RIGHT_SEND_ONCE passes
// although no entry can hold it: modRefs then answers KERN_INVALID_RIGHT, and getRefs reports 0
// for a live name.
bool isKnownRight(mach_port_right_t right) {
    return right < MACH_PORT_RIGHT_NUMBER;
}

// Applies `delta` to a count of user references, within the platform's limits.
kern_return_t adjust(mach_port_urefs_t& refs, mach_port_delta_t delta) {
    // Widened before adding, since unsigned 32-bit arithmetic would wrap: 1 reference with a delta
    // of -2 gives -1 here and is refused, not 4294967295. On either failure `refs` keeps its old
    // value.
    const long long result = static_cast<long long>(refs) + delta;
    if (result < 0) {
        return KERN_INVALID_VALUE;
    }
    if (result > MACH_PORT_UREFS_MAX) {
        return KERN_UREFS_OVERFLOW;
    }
    refs = static_cast<mach_port_urefs_t>(result);
    return KERN_SUCCESS;
}

} // namespace

PortNameSpace& PortNameSpace::shared() {
    // Never destroyed: objects named at exit must not run their hooks after the I/O Kit
    // client's own statics have gone.
    static PortNameSpace* const space = new PortNameSpace;
    return *space;
}

PortNameSpace::~PortNameSpace() = default;

// Without a key nothing links the object to its earlier names, so inserting the same object twice
// yields two names with one reference each.
mach_port_name_t PortNameSpace::insertSendRight(std::shared_ptr<PortObject> object) {
    if (!object) {
        return MACH_PORT_NULL;
    }
    std::lock_guard lock(fLock);
    Entry entry;
    entry.object = std::move(object);
    entry.sendRefs = 1;
    return insertLocked(std::move(entry));
}

mach_port_name_t
PortNameSpace::insertSendRight(const PortKey& key,
                               const std::function<std::shared_ptr<PortObject>()>& make) {
    // Held across the search, `make` and both insertions, so two threads asking for the same key
    // cannot each create a name for it.
    std::lock_guard lock(fLock);
    if (auto found = fNamesByKey.find(key); found != fNamesByKey.end()) {
        // at() finds the entry because removeLocked erases a key from the index together with its
        // entry.
        Entry& entry = fEntries.at(found->second);
        // At 65535 references the caller gets MACH_PORT_NULL, while the existing name and its
        // count stay as they were.
        if (adjust(entry.sendRefs, 1) != KERN_SUCCESS) {
            return MACH_PORT_NULL;
        }
        return found->second;
    }
    Entry entry;
    entry.object = make();
    if (!entry.object) {
        return MACH_PORT_NULL;
    }
    entry.key = key;
    entry.sendRefs = 1;
    const mach_port_name_t name = insertLocked(std::move(entry));
    // A key is indexed only once its name is in the table; otherwise a later call would find the
    // key and fail to find its entry.
    if (name != MACH_PORT_NULL) {
        fNamesByKey.emplace(key, name);
    }
    return name;
}

std::optional<mach_port_name_t> PortNameSpace::nameForKey(const PortKey& key) const {
    std::lock_guard lock(fLock);
    if (auto found = fNamesByKey.find(key); found != fNamesByKey.end()) {
        return found->second;
    }
    return std::nullopt;
}

mach_port_name_t PortNameSpace::allocateReceivePort() {
    mach_port_name_t name = MACH_PORT_NULL;
    if (allocate(MACH_PORT_RIGHT_RECEIVE, &name) != KERN_SUCCESS) {
        return MACH_PORT_NULL;
    }
    return name;
}

std::shared_ptr<PortObject> PortNameSpace::lookUp(mach_port_name_t name) const {
    std::lock_guard lock(fLock);
    auto found = fEntries.find(name);
    // The shared pointer is copied while the lock is held, so the object cannot go between the
    // search and the copy. Port sets and names allocated as dead names have no object and give
    // null, just like unknown names.
    return found == fEntries.end() ? nullptr : found->second.object;
}

kern_return_t PortNameSpace::allocate(mach_port_right_t right, mach_port_name_t* name) {
    if (name == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    Entry entry;
    switch (right) {
    case MACH_PORT_RIGHT_RECEIVE: {
        auto port = std::make_shared<ReceivePort>();
        // A new port is already destroyed only when its wake-up event could not be created, so
        // this reports a lack of system resources.
        if (port->isDestroyed()) {
            return KERN_RESOURCE_SHORTAGE;
        }
        entry.object = std::move(port);
        entry.receive = true;
        break;
    }
    case MACH_PORT_RIGHT_PORT_SET:
        entry.portSet = true;
        break;
    case MACH_PORT_RIGHT_DEAD_NAME:
        entry.deadNameRefs = 1;
        break;
    default:
        return KERN_INVALID_VALUE;
    }
    // Taken only now, so the port and its event are created without blocking other users of the
    // name space. `*name` is written on success alone.
    std::lock_guard lock(fLock);
    const mach_port_name_t fresh = insertLocked(std::move(entry));
    if (fresh == MACH_PORT_NULL) {
        return KERN_NO_SPACE;
    }
    *name = fresh;
    return KERN_SUCCESS;
}

kern_return_t PortNameSpace::deallocate(mach_port_name_t name) {
    if (!MACH_PORT_VALID(name)) {
        return KERN_SUCCESS;
    }
    // Declared outside the locked block so that the object outlives the lock. Its hook may call
    // back into the name space, which would deadlock on this non-recursive mutex if run inside.
    Death death;
    {
        std::lock_guard lock(fLock);
        auto found = fEntries.find(name);
        if (found == fEntries.end()) {
            return KERN_INVALID_NAME;
        }
        Entry& entry = found->second;
        // One call takes one reference, from the send right first. A name holding only a receive
        // right or a port set is refused; those go through modRefs or destroy.
        if (entry.sendRefs > 0) {
            --entry.sendRefs;
        } else if (entry.deadNameRefs > 0) {
            --entry.deadNameRefs;
        } else {
            return KERN_INVALID_RIGHT;
        }
        death = removeIfRightlessLocked(name);
    }
    finish(std::move(death));
    return KERN_SUCCESS;
}

kern_return_t PortNameSpace::destroy(mach_port_name_t name) {
    if (!MACH_PORT_VALID(name)) {
        return KERN_SUCCESS;
    }
    Death death;
    {
        std::lock_guard lock(fLock);
        if (!fEntries.contains(name)) {
            return KERN_INVALID_NAME;
        }
        death = removeLocked(name);
    }
    finish(std::move(death));
    return KERN_SUCCESS;
}

kern_return_t PortNameSpace::modRefs(mach_port_name_t name, mach_port_right_t right,
                                     mach_port_delta_t delta) {
    if (!isKnownRight(right)) {
        return KERN_INVALID_VALUE;
    }
    if (!MACH_PORT_VALID(name)) {
        return right == MACH_PORT_RIGHT_SEND ? KERN_SUCCESS : KERN_INVALID_NAME;
    }
    Death death;
    std::shared_ptr<ReceivePort> lostReceiver;
    {
        std::lock_guard lock(fLock);
        auto found = fEntries.find(name);
        if (found == fEntries.end()) {
            return KERN_INVALID_NAME;
        }
        Entry& entry = found->second;
        switch (right) {
        case MACH_PORT_RIGHT_SEND:
        case MACH_PORT_RIGHT_DEAD_NAME: {
            mach_port_urefs_t& refs =
                right == MACH_PORT_RIGHT_SEND ? entry.sendRefs : entry.deadNameRefs;
            // A count of zero means the right is not held, so a positive delta can add to a right
            // but never create one.
            if (refs == 0) {
                return KERN_INVALID_RIGHT;
            }
            if (kern_return_t result = adjust(refs, delta); result != KERN_SUCCESS) {
                return result;
            }
            break;
        }
        case MACH_PORT_RIGHT_RECEIVE:
        case MACH_PORT_RIGHT_PORT_SET: {
            bool& held = right == MACH_PORT_RIGHT_RECEIVE ? entry.receive : entry.portSet;
            if (!held) {
                return KERN_INVALID_RIGHT;
            }
            // A receive right or port set is held once or not at all, so 0 merely confirms it and
            // -1 drops it; other deltas are refused.
            if (delta == 0) {
                return KERN_SUCCESS;
            }
            if (delta != -1) {
                return KERN_INVALID_VALUE;
            }
            held = false;
            if (right == MACH_PORT_RIGHT_RECEIVE) {
                // Without its receiver the port is dead: send rights to it turn into
                // dead names.
                lostReceiver = std::dynamic_pointer_cast<ReceivePort>(entry.object);
                entry.deadNameRefs += entry.sendRefs;
                entry.sendRefs = 0;
            }
            break;
        }
        default:
            return KERN_INVALID_RIGHT;
        }
        death = removeIfRightlessLocked(name);
    }
    // Done apart from finish, which does nothing when dead-name references keep the name alive. If
    // the name died as well, portNameDied calls destroy() a second time, which has no effect.
    if (lostReceiver) {
        lostReceiver->destroy();
    }
    finish(std::move(death));
    return KERN_SUCCESS;
}

kern_return_t PortNameSpace::getRefs(mach_port_name_t name, mach_port_right_t right,
                                     mach_port_urefs_t* refs) const {
    if (refs == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    if (!isKnownRight(right)) {
        return KERN_INVALID_VALUE;
    }
    std::lock_guard lock(fLock);
    auto found = fEntries.find(name);
    if (found == fEntries.end()) {
        return KERN_INVALID_NAME;
    }
    // A right that a live name lacks is reported as 0 with KERN_SUCCESS, where modRefs would
    // answer KERN_INVALID_RIGHT.
    const Entry& entry = found->second;
    switch (right) {
    case MACH_PORT_RIGHT_SEND:
        *refs = entry.sendRefs;
        break;
    case MACH_PORT_RIGHT_RECEIVE:
        *refs = entry.receive ? 1 : 0;
        break;
    case MACH_PORT_RIGHT_PORT_SET:
        *refs = entry.portSet ? 1 : 0;
        break;
    case MACH_PORT_RIGHT_DEAD_NAME:
        *refs = entry.deadNameRefs;
        break;
    default:
        *refs = 0;
        break;
    }
    return KERN_SUCCESS;
}

std::size_t PortNameSpace::liveNameCount() const {
    std::lock_guard lock(fLock);
    return fEntries.size();
}

mach_port_name_t PortNameSpace::insertLocked(Entry entry) {
    const mach_port_name_t name = freshNameLocked();
    if (name != MACH_PORT_NULL) {
        fEntries.emplace(name, std::move(entry));
    }
    return name;
}

mach_port_name_t PortNameSpace::freshNameLocked() {
    // Names are handed out in increasing order and reused only after the counter wraps,
    // so a stale name of a dead object rarely denotes a new one.
    for (std::size_t attempts = 0; attempts < std::numeric_limits<mach_port_name_t>::max();
         ++attempts) {
        // The unsigned counter wraps from 0xFFFFFFFF to 0; both values are invalid names and are
        // skipped, as is 0x103 further on. The bound on attempts makes a full name space end in
        // MACH_PORT_NULL instead of looping forever.
        const mach_port_name_t candidate = fNextName++;
        if (MACH_PORT_VALID(candidate) && candidate != kTaskSelfName &&
            !fEntries.contains(candidate)) {
            return candidate;
        }
    }
    return MACH_PORT_NULL;
}

PortNameSpace::Death PortNameSpace::removeIfRightlessLocked(mach_port_name_t name) {
    // The name must be live, or at() throws. An empty Death tells finish that the name survived.
    if (fEntries.at(name).denotesAnyRight()) {
        return {};
    }
    return removeLocked(name);
}

PortNameSpace::Death PortNameSpace::removeLocked(mach_port_name_t name) {
    auto found = fEntries.find(name);
    // The object is moved out first, so erasing the entry cannot run its destructor under the
    // lock. The key is read from the entry, so the index must be cleaned before the entry goes.
    Death death{name, std::move(found->second.object)};
    if (found->second.key) {
        fNamesByKey.erase(*found->second.key);
    }
    fEntries.erase(found);
    return death;
}

void PortNameSpace::finish(Death death) {
    // `death` owns the object until the hook returns; afterwards the object is destroyed unless
    // someone else, such as a caller of lookUp, still shares it.
    if (death.object) {
        death.object->portNameDied(death.name);
    }
}

} // namespace Platform::Mach
