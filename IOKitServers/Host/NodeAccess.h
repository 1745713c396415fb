#pragma once

// Whether a client could open a device node for reading and writing itself, judged as the
// kernel judges an open(): the node's owner, group and mode, and its POSIX access ACL (the
// entries logind gives the user at the seat, "audio"'s group entry). The server opens the
// Velto's control node with its own rights, so a client may use it through the server
// only when the client's own rights would let it do the same without the server.

#include "PeerCredentials.h"

#include <System/ErrorOr.h>

#include <cstdint>
#include <string>
#include <vector>

namespace IOKitServer {

class NodeAccess {
public:
    // Read and write both, by `peer`; false also when the node cannot be looked at.
    static bool allowsReadWrite(const std::string& path, const PeerCredentials& peer);

    // One entry of an access ACL as the kernel stores it (system.posix_acl_access).
    struct Entry {
        uint16_t tag = 0;
        uint16_t permissions = 0;
        uint32_t id = 0;
    };
    // Whether `peer` has every permission bit of `want` (4 read, 2 write, 1 execute) on a
    // node of `owner`, `group` and `mode` with its ACL's entries (none: the mode alone).
    static bool allows(uid_t owner, gid_t group, unsigned mode, const std::vector<Entry>& acl,
                       const PeerCredentials& peer, unsigned want);
    // The entries of an ACL in its stored form; EINVAL when it is not one.
    static Platform::ErrorOr<std::vector<Entry>> parse(const uint8_t* bytes, size_t length);

    static constexpr uint16_t kUserObject = 0x01;
    static constexpr uint16_t kUser = 0x02;
    static constexpr uint16_t kGroupObject = 0x04;
    static constexpr uint16_t kGroup = 0x08;
    static constexpr uint16_t kMask = 0x10;
    static constexpr uint16_t kOther = 0x20;

private:
    // The node's access ACL, none when it has none; an error when one is there but cannot
    // be read whole.
    static Platform::ErrorOr<std::vector<Entry>> readAcl(const std::string& path);
    static bool fromAcl(uid_t owner, gid_t group, const std::vector<Entry>& acl,
                        const PeerCredentials& peer, unsigned want);
};

} // namespace IOKitServer
