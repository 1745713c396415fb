/*
 * Keeps a map from right to rule, filled by the constructor and then overlaid by load() from a
 * property list. load() checks the outer dictionaries, and ruleFrom() turns each entry into a
 * Rule, reading its text through stringOf(). The first bad entry ends the load with an error that
 * carries the path. find() answers from the map alone.
 */
#include "RuleSet.h"

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFString.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

namespace Platform::Security {

namespace {

Rule administrator() {
    return Rule{Rule::Kind::user, RuleSet::kAdministratorsGroup, true, RuleSet::kSharedTimeout};
}

// Gives an empty string for a missing value, a value of another type, or text that does not fit
// 512 bytes of UTF-8 with its terminator. Callers treat all of these as absent.
std::string stringOf(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return {};
    }
    char buffer[512];
    if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof(buffer),
                            kCFStringEncodingUTF8)) {
        return {};
    }
    return buffer;
}

Error malformed(const std::string& what) {
    return Error::fromCode(EINVAL, what);
}

// Only a bad class fails the rule; the other keys fall back to a default when they are missing or
// of the wrong type.
ErrorOr<Rule> ruleFrom(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) {
        return malformed("a rule is not a dictionary");
    }
    Rule rule;
    auto dict = static_cast<CFDictionaryRef>(value);
    const std::string kind = stringOf(CFDictionaryGetValue(dict, CFSTR("class")));
    if (kind == "allow") {
        rule.kind = Rule::Kind::allow;
    } else if (kind == "deny") {
        rule.kind = Rule::Kind::deny;
    } else if (kind == "user") {
        rule.kind = Rule::Kind::user;
    } else {
        return malformed("a rule's class is not allow, deny or user");
    }
    rule.group = stringOf(CFDictionaryGetValue(dict, CFSTR("group")));
    if (rule.kind == Rule::Kind::user && rule.group.empty()) {
        rule.group = RuleSet::kAdministratorsGroup;
    }
    CFTypeRef shared = CFDictionaryGetValue(dict, CFSTR("shared"));
    // The type is checked before the cast, so a string "true" or a number 1 leaves the rule
    // unshared.
    rule.shared = shared != nullptr && CFGetTypeID(shared) == CFBooleanGetTypeID() &&
                  CFBooleanGetValue(static_cast<CFBooleanRef>(shared));
    CFTypeRef timeout = CFDictionaryGetValue(dict, CFSTR("timeout"));
    long seconds = 0;
    // A timeout of -5, or one that is not a number, leaves 0, so the authentication counts for
    // this request only.
    if (timeout != nullptr && CFGetTypeID(timeout) == CFNumberGetTypeID() &&
        CFNumberGetValue(static_cast<CFNumberRef>(timeout), kCFNumberLongType, &seconds) &&
        seconds >= 0) {
        rule.timeout = seconds;
    }
    return rule;
}

} // namespace

RuleSet::RuleSet() {
    fRules["system.privilege.admin"] = administrator();
    // What the uninstall helper tool checks before it removes the software.
    fRules["com.orvane.usb.velto.uninstall"] = administrator();
}

ErrorOr<void> RuleSet::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // An open that fails without setting errno is reported as EIO, so the error never carries
        // code 0.
        return Error::fromCode(errno != 0 ? errno : EIO, "cannot read " + path);
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto data = CFRef<CFDataRef>::adopt(CFDataCreate(
        nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size())));
    auto plist = CFRef<CFPropertyListRef>::adopt(
        CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, nullptr));
    if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) {
        return malformed(path + " is not a property list dictionary");
    }
    CFTypeRef rights =
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.get()), CFSTR("rights"));
    if (rights == nullptr || CFGetTypeID(rights) != CFDictionaryGetTypeID()) {
        return malformed(path + " has no dictionary of rights");
    }
    auto table = static_cast<CFDictionaryRef>(rights);
    const CFIndex count = CFDictionaryGetCount(table);
    // The keys and values are borrowed from the property list, which must stay alive until the
    // loop ends.
    std::vector<const void*> keys(static_cast<std::size_t>(count));
    std::vector<const void*> values(static_cast<std::size_t>(count));
    CFDictionaryGetKeysAndValues(table, keys.data(), values.data());
    // Work goes into a copy, so an error at any entry leaves the rules in force untouched.
    std::map<std::string, Rule> loaded = fRules;
    for (CFIndex i = 0; i < count; ++i) {
        const std::string name = stringOf(keys[static_cast<std::size_t>(i)]);
        if (name.empty()) {
            return malformed(path + ": a right without a name");
        }
        auto rule = ruleFrom(values[static_cast<std::size_t>(i)]);
        if (rule.isError()) {
            return rule.error().within(path + ": " + name);
        }
        // Replaces the whole rule, with no merging: an entry for system.privilege.admin that gives
        // only class user ends up unshared with timeout 0, not with the built-in 300.
        loaded[name] = *rule;
    }
    fRules = std::move(loaded);
    return {};
}

std::optional<Rule> RuleSet::find(const std::string& right) const {
    const auto found = fRules.find(right);
    if (found == fRules.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace Platform::Security
