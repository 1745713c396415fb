#pragma once

namespace OV {

// Keeps a relocatable block in place for the span of one access. Lockers nest: only the
// one that found the block unlocked locks it, and only that one unlocks it again.
class HandleLocker {
public:
    explicit HandleLocker(void* handle);
    virtual ~HandleLocker();

    HandleLocker(const HandleLocker&) = delete;
    HandleLocker& operator=(const HandleLocker&) = delete;

private:
    char** lockedHandle;
};

} // namespace OV
