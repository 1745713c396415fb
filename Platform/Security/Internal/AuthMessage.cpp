/*
 * Turns authorization messages into packets and back, and moves them over a socket. encode and
 * encodeInto produce the same layout, a three-word header followed by length-prefixed fields, and
 * decode accepts only bytes that match it exactly. send and receive treat one packet as one whole
 * message, so there is no reassembly. Both wipe their temporary buffers, as a field may hold a
 * password.
 */
#include "Security/Internal/AuthMessage.h"

#include <cerrno>
#include <cstring>
#include <string.h>
#include <sys/socket.h>

namespace Platform::Security {

namespace {

void appendWord(std::string& out, uint32_t word) {
    out.append(reinterpret_cast<const char*>(&word), sizeof(word));
}

// Keeps `cursor` at or before `end`, so the difference is never negative when cast to an unsigned
// size. A failed read leaves the cursor where it was.
bool readWord(const char*& cursor, const char* end, uint32_t& word) {
    if (static_cast<std::size_t>(end - cursor) < sizeof(word)) {
        return false;
    }
    std::memcpy(&word, cursor, sizeof(word));
    cursor += sizeof(word);
    return true;
}

} // namespace

std::size_t AuthMessage::encodeInto(int32_t code, std::initializer_list<std::string_view> fields,
                                    char* out, std::size_t capacity) {
    // The full size is known before a byte is written, so a message that does not fit leaves `out`
    // untouched. One field of 5 bytes needs 12 + 4 + 5 = 21.
    std::size_t size = 3 * sizeof(uint32_t);
    for (const auto field : fields) {
        size += sizeof(uint32_t) + field.size();
    }
    if (out == nullptr || size > capacity) {
        return 0;
    }
    char* cursor = out;
    const auto put = [&cursor](const void* bytes, std::size_t length) {
        std::memcpy(cursor, bytes, length);
        cursor += length;
    };
    const uint32_t header[] = {kMagic, static_cast<uint32_t>(code),
                               static_cast<uint32_t>(fields.size())};
    put(header, sizeof(header));
    for (const auto field : fields) {
        const auto length = static_cast<uint32_t>(field.size());
        put(&length, sizeof(length));
        put(field.data(), field.size());
    }
    return size;
}

std::string AuthMessage::encode() const {
    std::string out;
    appendWord(out, kMagic);
    appendWord(out, static_cast<uint32_t>(code));
    appendWord(out, static_cast<uint32_t>(fields.size()));
    for (const auto& field : fields) {
        appendWord(out, static_cast<uint32_t>(field.size()));
        out += field;
    }
    return out;
}

ErrorOr<AuthMessage> AuthMessage::decode(const char* bytes, std::size_t size) {
    const Error malformed = Error::fromCode(EBADMSG, "authorization message");
    const char* cursor = bytes;
    const char* end = bytes + size;
    uint32_t magic = 0;
    uint32_t code = 0;
    uint32_t count = 0;
    if (!readWord(cursor, end, magic) || magic != kMagic || !readWord(cursor, end, code) ||
        !readWord(cursor, end, count)) {
        return malformed;
    }
    AuthMessage message;
    message.code = static_cast<int32_t>(code);
    // The count comes from the peer and is not used to reserve memory; a count that is too large
    // fails at the first length word that is missing.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        // The order matters: readWord moves the cursor past the length word, and only then do the
        // remaining bytes say whether the field fits.
        if (!readWord(cursor, end, length) || static_cast<std::size_t>(end - cursor) < length) {
            return malformed;
        }
        message.fields.emplace_back(cursor, length);
        cursor += length;
    }
    // Bytes left after the last field make the whole message malformed.
    if (cursor != end) {
        return malformed;
    }
    return message;
}

ErrorOr<void> AuthMessage::send(int fd) const {
    std::string bytes = encode();
    // Starts as the error for an oversized message, which skips the block below. Results are
    // gathered in `sent` instead of returned at once, so each of these outcomes reaches the wipe.
    ErrorOr<void> sent = Error::fromCode(EMSGSIZE, "send");
    if (bytes.size() <= kMaximumSize) {
        ssize_t n = 0;
        do {
            n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            sent = Error::fromErrno("send");
        } else if (n != static_cast<ssize_t>(bytes.size())) {
            sent = Error::fromCode(EMSGSIZE, "send");
        } else {
            sent = ErrorOr<void>();
        }
    }
    ::explicit_bzero(bytes.data(), bytes.size());
    return sent;
}

ErrorOr<AuthMessage> AuthMessage::receive(int fd) {
    char buffer[kMaximumSize];
    ssize_t n = 0;
    do {
        // With MSG_TRUNC, recv returns the packet's real length even when the buffer is smaller. A
        // packet of 20000 bytes gives n = 20000, above 16384, and is reported as EMSGSIZE instead
        // of being decoded cut short.
        n = ::recv(fd, buffer, sizeof(buffer), MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    ErrorOr<AuthMessage> message = n < 0    ? Error::fromErrno("receive")
                                   : n == 0 ? Error::fromCode(ECONNRESET, "receive")
                                            : Error::fromCode(EMSGSIZE, "receive");
    if (n > 0 && static_cast<std::size_t>(n) <= sizeof(buffer)) {
        message = decode(buffer, static_cast<std::size_t>(n));
    }
    ::explicit_bzero(buffer, sizeof(buffer));
    return message;
}

// Overwrites the bytes with zeros but keeps the number of fields and their lengths.
void AuthMessage::wipe() {
    for (auto& field : fields) {
        ::explicit_bzero(field.data(), field.size());
    }
}

} // namespace Platform::Security
