#pragma once

// A registry property as it travels between the client and the server: a number, a
// boolean, a string, raw data, an array or a dictionary with its keys in order.

#include <System/ErrorOr.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace IOKitServer {

class MessageReader;
class MessageWriter;

class PropertyValue {
public:
    enum class Kind : uint8_t { Number = 1, Boolean, String, Data, Array, Dictionary };

    PropertyValue() = default;
    static PropertyValue number(int64_t value, uint8_t bytes = 4);
    static PropertyValue boolean(bool value);
    static PropertyValue string(std::string text);
    static PropertyValue data(std::vector<uint8_t> bytes);
    static PropertyValue array(std::vector<PropertyValue> items = {});
    static PropertyValue dictionary();

    Kind kind() const { return fKind; }
    bool isNumber() const { return fKind == Kind::Number; }
    bool isString() const { return fKind == Kind::String; }
    bool isDictionary() const { return fKind == Kind::Dictionary; }

    int64_t numberValue() const { return fNumber; }
    // 1, 2, 4 or 8: the width the number was made with.
    uint8_t numberBytes() const { return fNumberBytes; }
    bool booleanValue() const { return fNumber != 0; }
    const std::string& stringValue() const { return fText; }
    const std::vector<uint8_t>& dataValue() const { return fBytes; }
    const std::vector<PropertyValue>& items() const { return fItems; }
    const std::vector<std::pair<std::string, PropertyValue>>& entries() const { return fEntries; }

    // Dictionary access; set replaces a key in place or appends it.
    const PropertyValue* find(const std::string& key) const;
    void set(const std::string& key, PropertyValue value);
    bool remove(const std::string& key);
    void append(PropertyValue item) { fItems.push_back(std::move(item)); }

    bool operator==(const PropertyValue& other) const;

    void encode(MessageWriter& writer) const;
    // EBADMSG when the bytes are not a well-formed value (or nest too deeply).
    static Platform::ErrorOr<PropertyValue> decode(MessageReader& reader, int depth = 0);

    // The value as JSON text.
    std::string toJson() const;

private:
    Kind fKind = Kind::Number;
    uint8_t fNumberBytes = 4;
    int64_t fNumber = 0;
    std::string fText;
    std::vector<uint8_t> fBytes;
    std::vector<PropertyValue> fItems;
    std::vector<std::pair<std::string, PropertyValue>> fEntries;
};

} // namespace IOKitServer
