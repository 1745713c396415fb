#pragma once

// Builds one binary message of the server's protocol: fixed-width fields in the
// host's byte order (both ends run on one machine) and length-prefixed strings.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

namespace IOKitServer {

class MessageWriter {
public:
    MessageWriter() { fBytes.reserve(128); }

    template <typename T> MessageWriter& put(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto old = fBytes.size();
        fBytes.resize(old + sizeof(T));
        std::memcpy(fBytes.data() + old, &value, sizeof(T));
        return *this;
    }
    MessageWriter& putBytes(const void* bytes, size_t length) {
        if (length > 0) {
            const auto* p = static_cast<const uint8_t*>(bytes);
            fBytes.insert(fBytes.end(), p, p + length);
        }
        return *this;
    }
    // A 32-bit length, then the bytes.
    MessageWriter& putBlob(const void* bytes, size_t length) {
        put<uint32_t>(static_cast<uint32_t>(length));
        return putBytes(bytes, length);
    }
    MessageWriter& putString(std::string_view text) { return putBlob(text.data(), text.size()); }

    // Overwrites a field written earlier, such as a header's status.
    template <typename T> void putAt(size_t offset, T value) {
        if (offset + sizeof(T) <= fBytes.size()) {
            std::memcpy(fBytes.data() + offset, &value, sizeof(T));
        }
    }

    const uint8_t* data() const { return fBytes.data(); }
    size_t size() const { return fBytes.size(); }
    void clear() { fBytes.clear(); }

private:
    std::vector<uint8_t> fBytes;
};

} // namespace IOKitServer
