#pragma once

// One message of the authorization protocol: a code and a list of byte strings. Every
// message travels as one packet on a SOCK_SEQPACKET socket: to `authd` from its clients
// (the client library, the trampoline) and between `authd` and its agent.
//
//     | 4 "AUTH" | 4 code | 4 count | count × (4 length | length bytes) |   (native order)
//
// The leading word keeps a reply of some other root service, at a socket path that a
// client was pointed to, from passing for authd's.

#include <System/ErrorOr.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Security {

struct AuthMessage {
    int32_t code = 0;
    std::vector<std::string> fields;

    static constexpr std::size_t kMaximumSize = 16 * 1024;
    static constexpr uint32_t kMagic = 0x41555448; // "AUTH"

    std::string encode() const;
    // Encodes straight into `out` (for a password: into memory the caller keeps locked);
    // the size written, or 0 when it does not fit.
    static std::size_t encodeInto(int32_t code, std::initializer_list<std::string_view> fields,
                                  char* out, std::size_t capacity);
    // EBADMSG for bytes that are no message.
    static ErrorOr<AuthMessage> decode(const char* bytes, std::size_t size);

    // One packet each way; fails when the peer has gone (or, for receive, said nothing in
    // time), and with EMSGSIZE or EBADMSG for a packet too large or malformed.
    ErrorOr<void> send(int fd) const;
    static ErrorOr<AuthMessage> receive(int fd);

    // Wipes the fields' bytes (they may hold a password) before they are freed.
    void wipe();
};

} // namespace Platform::Security
