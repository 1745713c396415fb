// authd reads AuthMessages from any local user: arbitrary bytes must decode to a message
// or to nothing, and a decoded message must encode back to the same bytes.

#include "Security/Internal/AuthMessage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Platform::Security::AuthMessage;
    const auto message = AuthMessage::decode(reinterpret_cast<const char*>(data), size);
    if (message) {
        const std::string bytes = message->encode();
        if (bytes.size() != size || std::memcmp(bytes.data(), data, size) != 0) {
            std::abort();
        }
    }
    return 0;
}
