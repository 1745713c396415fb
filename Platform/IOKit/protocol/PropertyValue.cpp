/*
 * Builds, edits, compares, encodes, decodes and prints a tagged value that can hold other values.
 * The kind chosen by a factory decides which of the storage fields counts, and equality, encoding
 * and JSON output all switch on it. Encoding and decoding mirror each other: a kind byte, then
 * that kind's payload, with arrays and dictionaries recursing into their members. Decoding treats
 * its input as unreliable, so it limits nesting and item counts and turns malformed bytes into an
 * error instead of a partial value.
 */
#include <IOKit/protocol/PropertyValue.h>

#include <IOKit/protocol/MessageReader.h>
#include <IOKit/protocol/MessageWriter.h>

#include <cerrno>
#include <cstdio>

namespace IOKitServer {

namespace {

// The outermost value is at depth 0, so depth 32 still decodes and 33 is refused. This bounds the
// recursion, and with it the stack a message can use up.
constexpr int kMaxDepth = 32;
constexpr uint32_t kMaxItems = 1 << 16;

void appendJsonString(std::string& out, const std::string& text) {
    out += '"';
    // The bytes are taken as unsigned so that those from 0x80 up, as in UTF-8 text, don't turn
    // negative and fall under the `c < 0x20` test. They pass through unchanged.
    for (const unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

} // namespace

PropertyValue PropertyValue::number(int64_t value, uint8_t bytes) {
    PropertyValue v;
    v.fKind = Kind::Number;
    v.fNumber = value;
    // A width other than 1, 2, 4 or 8 becomes 4, also when it comes from decode. The value itself
    // is not cut to the width: number(300, 1) still holds 300.
    v.fNumberBytes = (bytes == 1 || bytes == 2 || bytes == 8) ? bytes : 4;
    return v;
}

PropertyValue PropertyValue::boolean(bool value) {
    PropertyValue v;
    v.fKind = Kind::Boolean;
    v.fNumber = value ? 1 : 0;
    return v;
}

PropertyValue PropertyValue::string(std::string text) {
    PropertyValue v;
    v.fKind = Kind::String;
    v.fText = std::move(text);
    return v;
}

PropertyValue PropertyValue::data(std::vector<uint8_t> bytes) {
    PropertyValue v;
    v.fKind = Kind::Data;
    v.fBytes = std::move(bytes);
    return v;
}

PropertyValue PropertyValue::array(std::vector<PropertyValue> items) {
    PropertyValue v;
    v.fKind = Kind::Array;
    v.fItems = std::move(items);
    return v;
}

PropertyValue PropertyValue::dictionary() {
    PropertyValue v;
    v.fKind = Kind::Dictionary;
    return v;
}

// A linear search. The pointer leads into fEntries, so a later set or remove on this dictionary
// can leave it dangling.
const PropertyValue* PropertyValue::find(const std::string& key) const {
    for (const auto& [k, value] : fEntries) {
        if (k == key) {
            return &value;
        }
    }
    return nullptr;
}

// Leaves fKind alone: entries show in encode, toJson and comparison only when the value is a
// dictionary.
void PropertyValue::set(const std::string& key, PropertyValue value) {
    for (auto& [k, existing] : fEntries) {
        if (k == key) {
            existing = std::move(value);
            return;
        }
    }
    fEntries.emplace_back(key, std::move(value));
}

bool PropertyValue::remove(const std::string& key) {
    for (auto it = fEntries.begin(); it != fEntries.end(); ++it) {
        if (it->first == key) {
            // Erasing keeps the order of the remaining entries but invalidates the iterator, so
            // the loop must end here.
            fEntries.erase(it);
            return true;
        }
    }
    return false;
}

bool PropertyValue::operator==(const PropertyValue& other) const {
    if (fKind != other.fKind) {
        return false;
    }
    switch (fKind) {
    case Kind::Number:
    case Kind::Boolean:
        // The width is left out: number(5, 1) equals number(5, 8). A boolean never equals a
        // number, as the kinds were compared first.
        return fNumber == other.fNumber;
    case Kind::String:
        return fText == other.fText;
    case Kind::Data:
        return fBytes == other.fBytes;
    case Kind::Array:
        return fItems == other.fItems;
    case Kind::Dictionary:
        if (fEntries.size() != other.fEntries.size()) {
            return false;
        }
        // Entries are matched by key, so two dictionaries with the same pairs in a different order
        // are equal, whereas arrays must agree in order.
        for (const auto& [key, value] : fEntries) {
            const PropertyValue* theirs = other.find(key);
            if (theirs == nullptr || !(*theirs == value)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

// Layouts must stay in step with decode. A number takes 10 bytes: kind, width and always eight for
// the value, whatever its width; boolean(true) is the two bytes 2 and 1.
void PropertyValue::encode(MessageWriter& writer) const {
    writer.put<uint8_t>(static_cast<uint8_t>(fKind));
    switch (fKind) {
    case Kind::Number:
        writer.put<uint8_t>(fNumberBytes).put<int64_t>(fNumber);
        break;
    case Kind::Boolean:
        writer.put<uint8_t>(fNumber != 0 ? 1 : 0);
        break;
    case Kind::String:
        writer.putString(fText);
        break;
    case Kind::Data:
        writer.putBlob(fBytes.data(), fBytes.size());
        break;
    case Kind::Array:
        writer.put<uint32_t>(static_cast<uint32_t>(fItems.size()));
        for (const auto& item : fItems) {
            item.encode(writer);
        }
        break;
    case Kind::Dictionary:
        writer.put<uint32_t>(static_cast<uint32_t>(fEntries.size()));
        for (const auto& [key, value] : fEntries) {
            writer.putString(key);
            value.encode(writer);
        }
        break;
    }
}

Platform::ErrorOr<PropertyValue> PropertyValue::decode(MessageReader& reader, int depth) {
    const auto malformed = [](const char* what) {
        return Platform::Error::fromCode(EBADMSG, std::string("property value: ") + what);
    };
    if (depth > kMaxDepth) {
        return malformed("nested too deeply");
    }
    PropertyValue out;
    // The byte may be outside the enumerators; such a value ends in the default case.
    const auto kind = static_cast<Kind>(reader.get<uint8_t>());
    switch (kind) {
    case Kind::Number: {
        // Read in a statement of its own because the width precedes the value in the message, and
        // the order in which call arguments are evaluated is unspecified.
        const uint8_t bytes = reader.get<uint8_t>();
        out = number(reader.get<int64_t>(), bytes);
        break;
    }
    case Kind::Boolean:
        out = boolean(reader.get<uint8_t>() != 0);
        break;
    case Kind::String:
        out = string(reader.getString());
        break;
    case Kind::Data: {
        size_t length = 0;
        const uint8_t* bytes = reader.getBlob(length);
        out = data(bytes == nullptr ? std::vector<uint8_t>()
                                    : std::vector<uint8_t>(bytes, bytes + length));
        break;
    }
    case Kind::Array: {
        const uint32_t count = reader.get<uint32_t>();
        // Every item takes at least its kind's byte: a count beyond what came is a lie.
        if (count > kMaxItems || count > reader.remaining()) {
            return malformed("more items than came");
        }
        out = array();
        // Stops at the first failed read; the check after the switch then reports it.
        for (uint32_t i = 0; i < count && reader.ok(); ++i) {
            out.fItems.push_back(TRY(decode(reader, depth + 1)));
        }
        break;
    }
    case Kind::Dictionary: {
        const uint32_t count = reader.get<uint32_t>();
        // Every item takes at least its kind's byte: a count beyond what came is a lie.
        if (count > kMaxItems || count > reader.remaining()) {
            return malformed("more entries than came");
        }
        out = dictionary();
        for (uint32_t i = 0; i < count && reader.ok(); ++i) {
            // The key must be taken from the reader before the nested decode moves it on to the
            // value.
            std::string key = reader.getString();
            out.fEntries.emplace_back(std::move(key), TRY(decode(reader, depth + 1)));
        }
        break;
    }
    default:
        return malformed("of no known kind");
    }
    // One check covers the reads of every case above. Bytes left after the value are not an error,
    // since a nested value is followed by its siblings.
    if (!reader.ok()) {
        return malformed("cut short");
    }
    return out;
}

std::string PropertyValue::toJson() const {
    std::string out;
    switch (fKind) {
    case Kind::Number:
        out = std::to_string(fNumber);
        break;
    case Kind::Boolean:
        out = fNumber != 0 ? "true" : "false";
        break;
    case Kind::String:
        appendJsonString(out, fText);
        break;
    // JSON has no raw bytes, so data becomes a string of lowercase hex: 0x0a 0xff gives "0aff".
    // The output doesn't tell it from a string with that text.
    case Kind::Data: {
        std::string hex;
        char pair[3];
        for (const uint8_t b : fBytes) {
            std::snprintf(pair, sizeof(pair), "%02x", b);
            hex += pair;
        }
        appendJsonString(out, hex);
        break;
    }
    case Kind::Array:
        out += '[';
        for (size_t i = 0; i < fItems.size(); ++i) {
            if (i != 0) {
                out += ", ";
            }
            out += fItems[i].toJson();
        }
        out += "]";
        break;
    case Kind::Dictionary:
        out += '{';
        for (size_t i = 0; i < fEntries.size(); ++i) {
            if (i != 0) {
                out += ", ";
            }
            appendJsonString(out, fEntries[i].first);
            out += ": ";
            out += fEntries[i].second.toJson();
        }
        out += "}";
        break;
    }
    return out;
}

} // namespace IOKitServer
