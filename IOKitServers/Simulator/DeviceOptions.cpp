#include "DeviceOptions.h"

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

std::optional<DriverKind> parseDriverKind(const std::string& text) {
    if (text == "primary") {
        return DriverKind::Primary;
    }
    if (text == "generic") {
        return DriverKind::Generic;
    }
    if (text == "none") {
        return DriverKind::None;
    }
    return std::nullopt;
}

} // namespace IOKitServer
