#include "DeviceOptions.h"

#include <cerrno>

namespace IOKitServer {

const char* driverKindName(DriverKind kind) {
    switch (kind) {
    case DriverKind::Primary:
        return "primary";
    case DriverKind::Generic:
        return "generic";
    case DriverKind::None:
        return "none";
    }
    return "none";
}

Platform::ErrorOr<DriverKind> parseDriverKind(const std::string& text) {
    if (text == "primary") {
        return DriverKind::Primary;
    }
    if (text == "generic") {
        return DriverKind::Generic;
    }
    if (text == "none") {
        return DriverKind::None;
    }
    return Platform::Error::fromCode(EINVAL, "no driver \"" + text + "\"");
}

} // namespace IOKitServer
