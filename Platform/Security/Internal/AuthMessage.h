#pragma once

// One message of the authorization protocol: a code and a list of byte strings. Every
// message travels as one packet on a SOCK_SEQPACKET socket: to `authd` from its clients
// (the client library, the trampoline) and between `authd` and its agent.
//
//     | 4 code | 4 count | count × (4 length | length bytes) |   (native byte order)

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Security {

struct AuthMessage {
    int32_t code = 0;
    std::vector<std::string> fields;

    static constexpr std::size_t kMaximumSize = 16 * 1024;

    std::string encode() const;
    static std::optional<AuthMessage> decode(const char* bytes, std::size_t size);

    // One packet each way; false when the peer has gone or the packet is malformed.
    bool send(int fd) const;
    static std::optional<AuthMessage> receive(int fd);

    // Wipes the fields' bytes (they may hold a password) before they are freed.
    void wipe();
};

} // namespace Platform::Security
