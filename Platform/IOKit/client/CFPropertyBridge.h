#pragma once

// Turns Core Foundation property lists into the server's property values and back.

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/protocol/PropertyValue.h>

#include <optional>
#include <string>

namespace IOKitClient {

class CFPropertyBridge {
public:
    // None for objects that are not property-list types.
    static std::optional<IOKitServer::PropertyValue> fromCF(CFTypeRef object, int depth = 0);
    // A new object the caller owns, or null.
    static CFTypeRef toCF(const IOKitServer::PropertyValue& value);
    static std::string utf8(CFStringRef string);
};

} // namespace IOKitClient
