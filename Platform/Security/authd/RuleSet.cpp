/*
 * Maps the names of rights to rules, starting from two built-in ones and laying a property list
 * over them. load() turns each entry of the file's rights dictionary into a Rule through
 * ruleFrom() and stringOf(), and puts the result in place only when every entry was accepted.
 * find() hands out a copy of a rule, or nullopt for a name that has none. No lock guards the map,
 * so load() must not run while another thread is in find().
 */
#include "RuleSet.h"

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFString.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace Platform::Security {

namespace {

Rule administrator() {
    return Rule{Rule::Kind::user, RuleSet::kAdministratorsGroup, true, RuleSet::kSharedTimeout};
}

// An empty result stands for a missing value, a value of another type, or text that does not fit
// the buffer: at most 511 bytes of UTF-8 beside the terminator.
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

// Expects `rule` to arrive with its defaults, and sets `error` only when it returns false. An
// unknown class fails the entry, while the optional keys fall back to a default instead.
bool ruleFrom(CFTypeRef value, Rule& rule, std::string& error) {
    if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) {
        error = "a rule is not a dictionary";
        return false;
    }
    auto dict = static_cast<CFDictionaryRef>(value);
    const std::string kind = stringOf(CFDictionaryGetValue(dict, CFSTR("class")));
    if (kind == "allow") {
        rule.kind = Rule::Kind::allow;
    } else if (kind == "deny") {
        rule.kind = Rule::Kind::deny;
    } else if (kind == "user") {
        rule.kind = Rule::Kind::user;
    } else {
        error = "a rule's class is not allow, deny or user";
        return false;
    }
    rule.group = stringOf(CFDictionaryGetValue(dict, CFSTR("group")));
    // Only a user rule needs a group to ask; allow and deny may keep an empty one.
    if (rule.kind == Rule::Kind::user && rule.group.empty()) {
        rule.group = RuleSet::kAdministratorsGroup;
    }
    CFTypeRef shared = CFDictionaryGetValue(dict, CFSTR("shared"));
    rule.shared = shared != nullptr && CFGetTypeID(shared) == CFBooleanGetTypeID() &&
                  CFBooleanGetValue(static_cast<CFBooleanRef>(shared));
    // A timeout that is missing, negative or not a number leaves the default of 0.
    CFTypeRef timeout = CFDictionaryGetValue(dict, CFSTR("timeout"));
    long seconds = 0;
    if (timeout != nullptr && CFGetTypeID(timeout) == CFNumberGetTypeID() &&
        CFNumberGetValue(static_cast<CFNumberRef>(timeout), kCFNumberLongType, &seconds) &&
        seconds >= 0) {
        rule.timeout = seconds;
    }
    return true;
}

} // namespace

RuleSet::RuleSet() {
    fRules["system.privilege.admin"] = administrator();
    // What the uninstall helper tool checks before it removes the software.
    fRules["com.orvane.usb.velto.uninstall"] = administrator();
}

bool RuleSet::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto data = CFRef<CFDataRef>::adopt(CFDataCreate(
        nullptr, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size())));
    // Owns the keys and values fetched below, so it has to live until the loop has copied them
    // into rules.
    auto plist = CFRef<CFPropertyListRef>::adopt(
        CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, nullptr));
    if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) {
        error = path + " is not a property list dictionary";
        return false;
    }
    CFTypeRef rights =
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.get()), CFSTR("rights"));
    if (rights == nullptr || CFGetTypeID(rights) != CFDictionaryGetTypeID()) {
        error = path + " has no dictionary of rights";
        return false;
    }
    auto table = static_cast<CFDictionaryRef>(rights);
    const CFIndex count = CFDictionaryGetCount(table);
    std::vector<const void*> keys(static_cast<std::size_t>(count));
    std::vector<const void*> values(static_cast<std::size_t>(count));
    CFDictionaryGetKeysAndValues(table, keys.data(), values.data());
    // Filled as a copy, so that a bad tenth entry also keeps the nine before it out of fRules.
    std::map<std::string, Rule> loaded = fRules;
    for (CFIndex i = 0; i < count; ++i) {
        const std::string name = stringOf(keys[static_cast<std::size_t>(i)]);
        Rule rule;
        if (name.empty() || !ruleFrom(values[static_cast<std::size_t>(i)], rule, error)) {
            error = path + ": " + (name.empty() ? "a right without a name" : name + ": " + error);
            return false;
        }
        // Replaces a built-in rule whole, without merging. An entry for system.privilege.admin
        // that gives only the class user gets the group sudo, but shared false and timeout 0 where
        // the built-in rule has true and 300.
        loaded[name] = rule;
    }
    fRules = std::move(loaded);
    return true;
}

std::optional<Rule> RuleSet::find(const std::string& right) const {
    const auto found = fRules.find(right);
    if (found == fRules.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace Platform::Security
