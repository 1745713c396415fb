/*
 * Turns a registry property into JSON by recursion over its kind, and prints JSON as a single line
 * of text. Data and strings both end up as JSON strings, so the output alone does not tell them
 * apart.
 */
#include "PropertyJson.h"

#include <cstdio>

namespace IOKitServer {

namespace {

// Two lowercase digits a byte, with no separator: the bytes 10 and 255 give "0aff". The buffer
// holds the two digits and the terminating zero.
std::string hexDigits(const std::vector<uint8_t>& bytes) {
    std::string hex;
    char pair[3];
    for (const uint8_t b : bytes) {
        std::snprintf(pair, sizeof(pair), "%02x", b);
        hex += pair;
    }
    return hex;
}

} // namespace

Json PropertyJson::from(const PropertyValue& value) {
    switch (value.kind()) {
    case PropertyValue::Kind::Number:
        return value.numberValue();
    case PropertyValue::Kind::Boolean:
        return value.booleanValue();
    case PropertyValue::Kind::String:
        return value.stringValue();
    case PropertyValue::Kind::Data:
        return hexDigits(value.dataValue());
    case PropertyValue::Kind::Array: {
        Json items = Json::array();
        for (const PropertyValue& item : value.items()) {
            items.push_back(from(item));
        }
        return items;
    }
    case PropertyValue::Kind::Dictionary: {
        Json entries = Json::object();
        for (const auto& [key, item] : value.entries()) {
            entries[key] = from(item);
        }
        return entries;
    }
    }
    // A kind that none of the cases handles becomes JSON null.
    return nullptr;
}

std::string PropertyJson::print(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace IOKitServer
