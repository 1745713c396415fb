#pragma once

// One connection's place among its user's connections (UserConnections), held for as long
// as the connection is served and given back when it goes.

#include "UserConnections.h"

#include <utility>

namespace Platform::Security {

class ConnectionSlot {
public:
    ConnectionSlot(UserConnections& connections, uid_t user)
        : fConnections(&connections), fUser(user), fHeld(connections.take(user)) {}
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : fConnections(other.fConnections), fUser(other.fUser),
          fHeld(std::exchange(other.fHeld, false)) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ~ConnectionSlot() {
        if (fHeld) {
            fConnections->give(fUser);
        }
    }

    // False when the user holds the most connections already.
    explicit operator bool() const { return fHeld; }

private:
    UserConnections* fConnections;
    uid_t fUser;
    bool fHeld;
};

} // namespace Platform::Security
