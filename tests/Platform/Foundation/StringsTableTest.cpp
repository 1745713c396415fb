/*
 * Feeds whole .strings files as bytes to ReadStringsTable, which returns either a table of UTF-16
 * keys and values or an error. One test lists the forms that are accepted, in several encodings
 * and as an XML property list, and compares the complete table. Another lists malformed files and
 * checks how the error text begins. The last one follows a character outside the basic plane
 * through the decoding.
 */
#include "Foundation/Internal/StringsTableReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Platform::Foundation::ReadStringsTable;
using Platform::Foundation::StringsTable;

// The UTF-16 bytes of ASCII text, with a byte-order mark.
std::string utf16(const std::string& ascii, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        // The braces build a string from two single characters, so the zero byte is kept; a C
        // string literal would end at it. For ASCII the high byte is always 0.
        bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

TEST(StringsTable, ReadsEntries) {
    struct Case {
        const char* name;
        std::string file;
        StringsTable expected;
    };
    // In the escapes row, \U takes four hex digits and \101 is octal for 65, the letter A. A lone
    // key becomes its own value, and the XML row drops the integer entry because the table holds
    // only strings.
    const std::vector<Case> cases = {
        {"plain",
         "\"okButton\" = \"OK\";\n\"cancelButton\" = \"Cancel\";",
         {{u"okButton", u"OK"}, {u"cancelButton", u"Cancel"}}},
        {"empty file", "", {}},
        {"only comments", "/* nothing */ // at all\n", {}},
        {"comments everywhere",
         "/* Title of the sheet */\n\"a\" /* x */ = // y\n \"b\" ; // tail",
         {{u"a", u"b"}}},
        {"escapes",
         R"("k" = "line\nnext\ttab \"q\" back\\slash \'s\' \U00e9\u20AC \101;";)",
         {{u"k", u"line\nnext\ttab \"q\" back\\slash 's' \u00e9\u20AC A;"}}},
        {"format with conversions",
         "\"errorTemplate\" = \"Error %ld occurred\";",
         {{u"errorTemplate", u"Error %ld occurred"}}},
        {"unquoted words",
         "okButton = OK;\nversion=1.8.1;",
         {{u"okButton", u"OK"}, {u"version", u"1.8.1"}}},
        {"lone key", "\"Restart\";", {{u"Restart", u"Restart"}}},
        {"later entry wins", "\"a\" = \"1\"; \"a\" = \"2\";", {{u"a", u"2"}}},
        {"braces", "{ \"a\" = \"1\"; }\n", {{u"a", u"1"}}},
        {"UTF-8 with mark", "\xEF\xBB\xBF\"k\" = \"gr\xC3\xBC\xC3\x9F\";", {{u"k", u"grüß"}}},
        {"UTF-16 little-endian", utf16("\"k\" = \"v\";", false), {{u"k", u"v"}}},
        {"UTF-16 big-endian", utf16("/* c */ \"k\" = \"v\";", true), {{u"k", u"v"}}},
        {"empty value", "\"k\" = \"\";", {{u"k", u""}}},
        {"multi-line value", "\"k\" = \"one\ntwo\";", {{u"k", u"one\ntwo"}}},
        {"XML property list",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>k</key><string>v</string><key>n</key><integer>1</integer></dict></plist>",
         {{u"k", u"v"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = ReadStringsTable(c.file);
        ASSERT_FALSE(table.isError()) << table.error().context();
        // Compares the whole table, so a surplus entry fails as well as a missing one.
        EXPECT_EQ(*table, c.expected);
    }
}

TEST(StringsTable, RefusesMalformedFiles) {
    struct Case {
        const char* name;
        std::string file;
        const char* where; // the start of the error text
    };
    const std::vector<Case> cases = {
        {"missing semicolon", "\"a\" = \"b\"\n\"c\" = \"d\";", "line 2:"},
        {"unclosed string", "\"a\" = \"b;\n", "line 1:"},
        {"unclosed comment", "\"a\" = \"b\";\n/* never closed", "line 2:"},
        {"missing value", "\"a\" = ;", "line 1:"},
        {"cut after key", "\"a\" =", "line 1:"},
        {"stray character", "\"a\" = \"b\"; #", "line 1:"},
        {"unclosed braces", "{ \"a\" = \"b\";", "line 1:"},
        {"text after braces", "{ } \"a\";", "line 1:"},
        {"invalid UTF-8", "\"a\" = \"\xC3\x28\";", "text that is neither"},
        {"odd UTF-16", std::string("\xFF\xFE\x22", 3), "UTF-16 text with an odd"},
        {"XML that is no dictionary", "<plist version=\"1.0\"><array/></plist>", "an XML table"},
        {"XML that is broken", "<plist><dict><key>a</key>", "an XML table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = ReadStringsTable(c.file);
        ASSERT_TRUE(table.isError());
        const std::string& error = table.error().context();
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << error;
    }
    // A lone key is accepted only with its semicolon.
    EXPECT_TRUE(ReadStringsTable("\"a\"").isError());
}

TEST(StringsTable, KeepsEveryUnitOfUTF16) {
    // A character outside the basic plane arrives as its surrogate pair.
    std::string file = "\xFF\xFE";
    // The loop also visits the literal's closing zero, which the test inside skips. U+1F3B5
    // arrives as D83C and DFB5, written low byte first as 3C D8 B5 DF.
    for (char16_t unit : u"\"k\"=\"\U0001F3B5\";") {
        if (unit != 0) {
            file += static_cast<char>(unit & 0xFF);
            file += static_cast<char>(unit >> 8);
        }
    }
    const auto table = ReadStringsTable(file);
    ASSERT_FALSE(table.isError());
    EXPECT_EQ(table->at(u"k"), u"\U0001F3B5");
}

} // namespace
