/*
 * Turns a message into one flat packet and back, and moves such packets over a socket. send
 * encodes, checks the size limit and wipes its packet; receive reads a whole packet, hands it to
 * decode and wipes its buffer. decode accepts only input whose lengths add up exactly, so a caller
 * gets a complete message or none.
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

bool readWord(const char*& cursor, const char* end, uint32_t& word) {
    // Needs cursor <= end, since a negative difference would turn into a huge unsigned one. On
    // failure the cursor does not move.
    if (static_cast<std::size_t>(end - cursor) < sizeof(word)) {
        return false;
    }
    std::memcpy(&word, cursor, sizeof(word));
    cursor += sizeof(word);
    return true;
}

} // namespace

std::string AuthMessage::encode() const {
    std::string out;
    appendWord(out, static_cast<uint32_t>(code));
    appendWord(out, static_cast<uint32_t>(fields.size()));
    for (const auto& field : fields) {
        // A message with one 32-byte field takes 4 + 4 + 4 + 32 = 44 bytes.
        appendWord(out, static_cast<uint32_t>(field.size()));
        out += field;
    }
    return out;
}

std::optional<AuthMessage> AuthMessage::decode(const char* bytes, std::size_t size) {
    const char* cursor = bytes;
    const char* end = bytes + size;
    uint32_t code = 0;
    uint32_t count = 0;
    if (!readWord(cursor, end, code) || !readWord(cursor, end, count)) {
        return std::nullopt;
    }
    AuthMessage message;
    message.code = static_cast<int32_t>(code);
    // count comes from the packet and is not used to reserve memory; a count too large simply runs
    // out of bytes at readWord and fails.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!readWord(cursor, end, length) || static_cast<std::size_t>(end - cursor) < length) {
            return std::nullopt;
        }
        message.fields.emplace_back(cursor, length);
        cursor += length;
    }
    // Bytes left after the last field make the packet malformed.
    if (cursor != end) {
        return std::nullopt;
    }
    return message;
}

bool AuthMessage::send(int fd) const {
    std::string bytes = encode();
    bool sent = false;
    if (bytes.size() <= kMaximumSize) {
        ssize_t n = 0;
        do {
            // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that
            // could end the process.
            n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        sent = n == static_cast<ssize_t>(bytes.size());
    }
    ::explicit_bzero(bytes.data(), bytes.size());
    return sent;
}

std::optional<AuthMessage> AuthMessage::receive(int fd) {
    char buffer[kMaximumSize];
    ssize_t n = 0;
    do {
        // MSG_TRUNC returns the packet's real length even when it exceeds the buffer, so the check
        // below can reject a cut-off packet. Zero means the peer has closed.
        n = ::recv(fd, buffer, sizeof(buffer), MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    std::optional<AuthMessage> message;
    if (n > 0 && static_cast<std::size_t>(n) <= sizeof(buffer)) {
        message = decode(buffer, static_cast<std::size_t>(n));
    }
    ::explicit_bzero(buffer, sizeof(buffer));
    return message;
}

void AuthMessage::wipe() {
    for (auto& field : fields) {
        ::explicit_bzero(field.data(), field.size());
    }
}

} // namespace Platform::Security
