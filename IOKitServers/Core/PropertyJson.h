#pragma once

// The servers' JSON (the `--json` outputs of their commands), written with nlohmann-json:
// a registry property as JSON, and the one way the outputs are printed. Dictionaries
// keep their keys in the order the registry has them.

#include <IOKit/protocol/PropertyValue.h>

#include <nlohmann/json.hpp>

#include <string>

namespace IOKitServer {

using Json = nlohmann::ordered_json;

class PropertyJson {
public:
    // Numbers as numbers, booleans, strings, data as a string of hex digits, arrays and
    // dictionaries in their order.
    static Json from(const PropertyValue& value);
    // One line; bytes that are not UTF-8 become U+FFFD rather than failing the command.
    static std::string print(const Json& json);
};

} // namespace IOKitServer
