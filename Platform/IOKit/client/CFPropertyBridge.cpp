/*
 * Converts property lists by recursion over arrays and dictionaries, in both directions. Going to
 * the server it is strict: one unsupported object, non-string key or too deep a level rejects the
 * whole tree, so a matching dictionary is never sent with a condition missing. Coming back it is
 * lenient, leaving out an element that cannot be made. Text passes as UTF-8, and a number keeps
 * its byte size so that its width can be restored.
 */
#include <IOKit/client/CFPropertyBridge.h>

#include <climits>
#include <vector>

namespace IOKitClient {

using IOKitServer::PropertyValue;

namespace {

// The top object is depth 0, so depth 32 is still converted and depth 33 refused. The limit also
// ends the recursion for a container that holds itself.
constexpr int kMaxDepth = 32;

} // namespace

std::string CFPropertyBridge::utf8(CFStringRef string) {
    if (string == nullptr) {
        return {};
    }
    // A null pointer here does not mean failure: Core Foundation returns it whenever it has no
    // UTF-8 buffer to lend. The string is then copied out below.
    if (const char* direct = CFStringGetCStringPtr(string, kCFStringEncodingUTF8)) {
        return direct;
    }
    // The maximum size leaves out the terminating NUL, hence the extra byte. At three bytes a
    // unit, a string of 5 units needs 15 + 1 = 16.
    const CFIndex room =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<size_t>(room));
    if (!CFStringGetCString(string, buffer.data(), room, kCFStringEncodingUTF8)) {
        return {};
    }
    return buffer.data();
}

std::optional<PropertyValue> CFPropertyBridge::fromCF(CFTypeRef object, int depth) {
    if (object == nullptr || depth > kMaxDepth) {
        return std::nullopt;
    }
    // Core Foundation type IDs are found at run time, so they are compared one by one rather than
    // in a switch.
    const CFTypeID type = CFGetTypeID(object);
    if (type == CFStringGetTypeID()) {
        return PropertyValue::string(utf8(static_cast<CFStringRef>(object)));
    }
    if (type == CFNumberGetTypeID()) {
        const auto number = static_cast<CFNumberRef>(object);
        int64_t value = 0;
        // The value is carried as an integer, so a fraction is cut off toward zero: 2.9 becomes 2
        // and -2.9 becomes -2.
        if (CFNumberIsFloatType(number)) {
            double real = 0;
            CFNumberGetValue(number, kCFNumberDoubleType, &real);
            value = static_cast<int64_t>(real);
        } else {
            CFNumberGetValue(number, kCFNumberSInt64Type, &value);
        }
        // The original byte size travels with the value, which lets toCF tell a 32-bit number from
        // a 64-bit one holding the same value.
        return PropertyValue::number(value, static_cast<uint8_t>(CFNumberGetByteSize(number)));
    }
    if (type == CFBooleanGetTypeID()) {
        return PropertyValue::boolean(CFBooleanGetValue(static_cast<CFBooleanRef>(object)));
    }
    if (type == CFDataGetTypeID()) {
        const auto data = static_cast<CFDataRef>(object);
        const UInt8* bytes = CFDataGetBytePtr(data);
        const auto length = static_cast<size_t>(CFDataGetLength(data));
        // Empty data takes its own branch, so its byte pointer, which may be null, is not used.
        return PropertyValue::data(length == 0 ? std::vector<uint8_t>()
                                               : std::vector<uint8_t>(bytes, bytes + length));
    }
    if (type == CFArrayGetTypeID()) {
        const auto array = static_cast<CFArrayRef>(object);
        PropertyValue out = PropertyValue::array();
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            auto item = fromCF(CFArrayGetValueAtIndex(array, i), depth + 1);
            // One item that cannot be converted fails the whole array; skipping it would shift the
            // items after it.
            if (!item) {
                return std::nullopt;
            }
            out.append(std::move(*item));
        }
        return out;
    }
    if (type == CFDictionaryGetTypeID()) {
        const auto dictionary = static_cast<CFDictionaryRef>(object);
        const CFIndex count = CFDictionaryGetCount(dictionary);
        // The two vectors are filled in parallel, keys[i] belonging to values[i]. The references
        // are borrowed from the dictionary and must not be released here.
        std::vector<const void*> keys(static_cast<size_t>(count));
        std::vector<const void*> values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        PropertyValue out = PropertyValue::dictionary();
        for (CFIndex i = 0; i < count; ++i) {
            // The null test comes first because CFGetTypeID needs an object.
            if (keys[i] == nullptr || CFGetTypeID(keys[i]) != CFStringGetTypeID()) {
                return std::nullopt;
            }
            auto value = fromCF(values[i], depth + 1);
            if (!value) {
                return std::nullopt;
            }
            out.set(utf8(static_cast<CFStringRef>(keys[i])), std::move(*value));
        }
        return out;
    }
    // Other types, such as CFDate or CFNull, end here and fail the container they are in.
    return std::nullopt;
}

CFTypeRef CFPropertyBridge::toCF(const PropertyValue& value) {
    switch (value.kind()) {
    case PropertyValue::Kind::Number: {
        const int64_t number = value.numberValue();
        // Both tests are needed. A 4-byte value of 3000000000 is above INT32_MAX, 2147483647, and
        // would change if narrowed, so it goes out as 64 bits; a 4-byte value of -5 becomes an
        // SInt32.
        if (value.numberBytes() <= 4 && number >= INT32_MIN && number <= INT32_MAX) {
            const auto narrow = static_cast<SInt32>(number);
            return CFNumberCreate(nullptr, kCFNumberSInt32Type, &narrow);
        }
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &number);
    }
    case PropertyValue::Kind::Boolean:
        // The constants are retained so that the caller can release the result as it would a
        // created object.
        return CFRetain(value.booleanValue() ? kCFBooleanTrue : kCFBooleanFalse);
    case PropertyValue::Kind::String:
        // Null comes back if the bytes are not valid UTF-8, which is why the containers below test
        // each converted item.
        return CFStringCreateWithBytes(
            nullptr, reinterpret_cast<const UInt8*>(value.stringValue().data()),
            static_cast<CFIndex>(value.stringValue().size()), kCFStringEncodingUTF8, false);
    case PropertyValue::Kind::Data:
        return CFDataCreate(nullptr, value.dataValue().data(),
                            static_cast<CFIndex>(value.dataValue().size()));
    case PropertyValue::Kind::Array: {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const auto& item : value.items()) {
            CFTypeRef converted = toCF(item);
            if (converted != nullptr) {
                CFArrayAppendValue(array, converted);
                // The array took its own reference when the item was appended, so the one from
                // toCF is given up.
                CFRelease(converted);
            }
        }
        return array;
    }
    case PropertyValue::Kind::Dictionary: {
        CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (const auto& [key, item] : value.entries()) {
            CFTypeRef converted = toCF(item);
            CFStringRef name = CFStringCreateWithBytes(
                nullptr, reinterpret_cast<const UInt8*>(key.data()),
                static_cast<CFIndex>(key.size()), kCFStringEncodingUTF8, false);
            if (converted != nullptr && name != nullptr) {
                CFDictionarySetValue(dictionary, name, converted);
            }
            // Either object may exist without the other, and CFRelease must not be given null, so
            // each is released under its own test.
            if (converted != nullptr) {
                CFRelease(converted);
            }
            if (name != nullptr) {
                CFRelease(name);
            }
        }
        return dictionary;
    }
    }
    return nullptr;
}

} // namespace IOKitClient
