#pragma once

// Reads the fields of one received message. Every read is bounds-checked: once a read
// runs past the end the reader is failed and yields zeroes, so a short or malformed
// message can never be read outside its buffer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace IOKitServer {

class MessageReader {
public:
    MessageReader(const void* bytes, size_t length)
        : fBytes(static_cast<const uint8_t*>(bytes)), fLength(length) {}

    template <typename T> T get() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        if (!take(sizeof(T))) {
            return value;
        }
        std::memcpy(&value, fBytes + fOffset - sizeof(T), sizeof(T));
        return value;
    }
    // Points at `length` bytes inside the message, or null when there are not that many.
    const uint8_t* getBytes(size_t length) {
        if (!take(length)) {
            return nullptr;
        }
        return fBytes + fOffset - length;
    }
    // A 32-bit length, then the bytes; `length` receives the length.
    const uint8_t* getBlob(size_t& length) {
        length = get<uint32_t>();
        const uint8_t* p = getBytes(length);
        if (p == nullptr) {
            length = 0;
        }
        return p;
    }
    std::string getString() {
        size_t length = 0;
        const uint8_t* p = getBlob(length);
        return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), length);
    }

    bool ok() const { return !fFailed; }
    size_t remaining() const { return fLength - fOffset; }

private:
    bool take(size_t length) {
        if (fFailed || length > fLength - fOffset) {
            fFailed = true;
            return false;
        }
        fOffset += length;
        return true;
    }

    const uint8_t* fBytes;
    size_t fLength;
    size_t fOffset = 0;
    bool fFailed = false;
};

} // namespace IOKitServer
