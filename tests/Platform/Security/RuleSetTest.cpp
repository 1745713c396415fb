// authd's rules: the built-in ones and what a rules file may change.

#include "RuleSet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using Platform::Security::Rule;
using Platform::Security::RuleSet;

namespace {

// Each call makes a new file, so cases never share one; the caller unlinks the path it gets back.
std::string writeRules(const std::string& text) {
    // An array, not a pointer to the literal, because mkstemp writes the chosen name over the six
    // X's.
    char path[] = "/tmp/velto-rules-XXXXXX";
    const int fd = ::mkstemp(path);
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
    return path;
}

// Wraps a body in a well-formed document, so that a case fails for its content and not for its
// XML.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
           "</plist>\n";
}

TEST(AuthdRules, BuiltInRulesAskForASharedAdministrator) {
    const RuleSet rules;
    for (const char* right : {"system.privilege.admin", "com.orvane.usb.velto.uninstall"}) {
        const auto rule = rules.find(right);
        ASSERT_TRUE(rule) << right;
        EXPECT_EQ(rule->kind, Rule::Kind::user);
        EXPECT_EQ(rule->group, "sudo");
        EXPECT_TRUE(rule->shared);
        EXPECT_EQ(rule->timeout, 300);
    }
    // The shared "system.privilege." prefix is not enough: a right without a rule of its own finds
    // nothing.
    EXPECT_FALSE(rules.find("system.privilege.anything"));
}

TEST(AuthdRules, ARulesFileChangesAndAddsRules) {
    const std::string path = writeRules(
        plist("<dict><key>rights</key><dict>"
              "<key>system.privilege.admin</key><dict><key>class</key><string>user</string>"
              "<key>group</key><string>wheel</string></dict>"
              "<key>my.right</key><dict><key>class</key><string>allow</string></dict>"
              "</dict></dict>"));
    RuleSet rules;
    const auto loaded = rules.load(path);
    ASSERT_FALSE(loaded.isError()) << loaded.error().message();
    ::unlink(path.c_str());
    EXPECT_EQ(rules.find("system.privilege.admin")->group, "wheel");
    // The file's rule names no "shared" and the built-in one has it true, so false here shows that
    // the rule was replaced whole, not merged key by key.
    EXPECT_FALSE(rules.find("system.privilege.admin")->shared);
    EXPECT_EQ(rules.find("my.right")->kind, Rule::Kind::allow);
    // A right that the file leaves out keeps its built-in rule.
    EXPECT_EQ(rules.find("com.orvane.usb.velto.uninstall")->group, "sudo");
}

TEST(AuthdRules, ABadRulesFileIsRefusedWholeAndChangesNothing) {
    // The faults lie deeper from case to case. In the last, a valid "good" stands before the bad
    // rule, so a loader that applied rules as it read them would leave "good" behind.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not XML", "rights = allow"},
        {"not a dictionary", plist("<array/>")},
        {"no rights", plist("<dict><key>other</key><string>x</string></dict>")},
        {"a rule that is not a dictionary",
         plist("<dict><key>rights</key><dict><key>a</key><string>allow</string></dict></dict>")},
        {"an unknown class",
         plist("<dict><key>rights</key><dict>"
               "<key>good</key><dict><key>class</key><string>allow</string></dict>"
               "<key>system.privilege.admin</key><dict><key>class</key><string>maybe</string>"
               "</dict></dict></dict>")},
    };
    for (const auto& [name, text] : cases) {
        const std::string path = writeRules(text);
        // A new set for each case, so that nothing left by an earlier one can hide or cause a
        // failure.
        RuleSet rules;
        const auto loaded = rules.load(path);
        EXPECT_TRUE(loaded.isError()) << name;
        // error() is asked only when there is one; a load that wrongly succeeds is reported by the
        // line above alone.
        EXPECT_FALSE(loaded.isError() && loaded.error().context().empty()) << name;
        EXPECT_FALSE(rules.find("good")) << name;
        EXPECT_EQ(rules.find("system.privilege.admin")->kind, Rule::Kind::user) << name;
        ::unlink(path.c_str());
    }
    RuleSet rules;
    // A missing file is an error too, not an empty set of changes.
    EXPECT_TRUE(rules.load("/nonexistent/rules.plist").isError());
}

} // namespace
