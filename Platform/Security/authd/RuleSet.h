#pragma once

// The rules by which `authd` decides rights: built in, and extended or changed by a rules
// file (an XML property list) named on its command line:
//
//     <dict>
//       <key>rights</key>
//       <dict>
//         <key>system.privilege.admin</key>
//         <dict><key>class</key><string>user</string>
//               <key>group</key><string>sudo</string>
//               <key>shared</key><true/>
//               <key>timeout</key><integer>300</integer></dict>
//         …
//
// A "user" rule asks for the password of a member of its group; "allow" and "deny" need
// nobody. An authentication for a shared rule counts for every shared right of the same
// authorization within the rule's timeout. A right without a rule is denied.

#include <System/ErrorOr.h>

#include <map>
#include <optional>
#include <string>

namespace Platform::Security {

struct Rule {
    enum class Kind { allow, deny, user };
    Kind kind = Kind::deny;
    std::string group;
    bool shared = false;
    long timeout = 0; // seconds an authentication counts; 0 for this request only
};

class RuleSet {
public:
    static constexpr const char* kAdministratorsGroup = "sudo";
    static constexpr long kSharedTimeout = 300;

    RuleSet();

    // Reads the rules file over the built-in rules; fails, changing nothing, when it cannot
    // be read or is not a property list of rules (the context says what is wrong).
    ErrorOr<void> load(const std::string& path);

    std::optional<Rule> find(const std::string& right) const;

private:
    std::map<std::string, Rule> fRules;
};

} // namespace Platform::Security
