#pragma once

// A small buffer kept out of swap (mlock) and wiped before it is given back: where the
// password waits while it is sent to authd.

#include <cstddef>

namespace Platform::Security {

class LockedSecret {
public:
    explicit LockedSecret(std::size_t capacity);
    ~LockedSecret();
    LockedSecret(const LockedSecret&) = delete;
    LockedSecret& operator=(const LockedSecret&) = delete;

    char* data() { return fBytes; }
    std::size_t capacity() const { return fCapacity; }
    bool isLocked() const { return fLocked; }
    void wipe();

private:
    char* fBytes = nullptr;
    std::size_t fCapacity = 0;
    bool fLocked = false;
};

} // namespace Platform::Security
