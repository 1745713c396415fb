/*
 * Exercises the XML property-list reader and writer through the public CoreFoundation calls.
 * Platform files must survive reading and writing unchanged, values the writer cannot express and
 * malformed documents must give null, and mutability, deep copies and the sharing of immutable
 * results are checked. Most tests go through parse and write, which turn strings into CFData and
 * back, so that expectations can be plain text; document supplies the exact frame the writer puts
 * around a value. Equal bytes parsed as immutable can come back as one shared object, so a test
 * that changes a result asks for a mutable parse or a mutable copy.
 */
#include "CFTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace CFTest;
using PlistRef = CFRef<CFPropertyListRef>;

// Takes over the reference the Create call returns, so the result is released with its PlistRef. A
// refused document gives an empty PlistRef, which callers test before use. The reason for a
// refusal is not requested here; tests that need it call the CoreFoundation function themselves.
PlistRef parse(const std::string& xml, CFOptionFlags mutability = kCFPropertyListImmutable) {
    CFRef<CFDataRef> data = dataOf(xml);
    return PlistRef::adopt(
        CFPropertyListCreateFromXMLData(nullptr, data.get(), mutability, nullptr));
}

// A refusal by the writer becomes "(null)", which cannot be mistaken for output because a written
// document starts with the XML declaration.
std::string write(CFPropertyListRef plist) {
    CFRef<CFDataRef> data = CFRef<CFDataRef>::adopt(CFPropertyListCreateXMLData(nullptr, plist));
    return data ? bytesOf(data.get()) : std::string("(null)");
}

// Compared with the writer's output byte for byte, so spacing and line ends count here.
const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                            "<plist version=\"1.0\">\n";

// The body must end with its own newline, because the closing tag is appended directly. A value at
// the top level is not indented.
std::string document(const std::string& body) {
    return kHeader + body + "</plist>\n";
}

TEST(CFPropertyList, PlatformFilesRoundTripByteForByte) {
    for (const char* name : {"settings.plist", "everything.plist", "array.plist"}) {
        std::string original = fixture(name);
        ASSERT_FALSE(original.empty()) << name;
        PlistRef plist = parse(original);
        ASSERT_TRUE(plist) << name;
        // Holds only for fixtures that are already in the writer's own layout: sorted keys, tab
        // indentation and the same header. A fixture added to the list has to be in that form.
        EXPECT_EQ(write(plist.get()), original) << name;
    }
}

TEST(CFPropertyList, ReadsTheValuesOfTheSettingsFile) {
    PlistRef plist = parse(fixture("settings.plist"));
    // Property lists are untyped pointers, so the type is checked before the cast, which checks
    // nothing itself.
    ASSERT_EQ(CFGetTypeID(plist.get()), CFDictionaryGetTypeID());
    auto dict = static_cast<CFDictionaryRef>(plist.get());
    EXPECT_EQ(CFDictionaryGetCount(dict), 6);
    auto volume = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("Input Volume")));
    UInt8 u8 = 0;
    // -1 as an 8-bit value: the same bits as 255.
    ASSERT_TRUE(CFNumberGetValue(volume, kCFNumberSInt8Type, &u8));
    EXPECT_EQ(u8, 255);
    // This value does not fit into eight bits, and the call reports the loss by returning false.
    // Since -1 passed above, it is lost bits that count, not the sign.
    auto left = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("Output Volume Left")));
    EXPECT_FALSE(CFNumberGetValue(left, kCFNumberSInt8Type, &u8));
}

// Builds one dictionary that touches many layout rules at once. Keys go in as b, a, B, c, d and
// must come out as B, a, b, c, d: sorted by character code, where B (0x42) comes before a (0x61),
// not by insertion or alphabet.
TEST(CFPropertyList, WriterLayoutRules) {
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFMutableArrayRef empty = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    double nan = std::nan("");
    double inf = -INFINITY;
    CFRef<CFNumberRef> notANumber =
        CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &nan));
    CFRef<CFNumberRef> minusInfinity =
        CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberDoubleType, &inf));
    // In base64, 100 bytes make 34 groups of four characters: 33 times eHh4 for three bytes each,
    // then eA== for the one left over. The writer puts 17 groups on a line, which gives two full
    // lines at this indentation.
    std::string bytes(100, 'x');
    CFRef<CFDataRef> data = dataOf(bytes);
    // Times count from the start of 2001 in UTC, so -1.5 is 23:59:58.5 on the last day of 2000.
    // The fraction is dropped towards the earlier second, giving 58; rounding towards zero would
    // give 59.
    CFRef<CFDateRef> date = CFRef<CFDateRef>::adopt(CFDateCreate(nullptr, -1.5));
    CFDictionarySetValue(dict, CFSTR("b"), empty);
    CFDictionarySetValue(dict, CFSTR("a"), notANumber.get());
    CFDictionarySetValue(dict, CFSTR("B"), minusInfinity.get());
    CFDictionarySetValue(dict, CFSTR("c"), date.get());
    CFDictionarySetValue(dict, CFSTR("d"), data.get());
    // The dictionary retained the array through its value callbacks, so the array lives on until
    // the dictionary is released.
    CFRelease(empty);
    std::string expected =
        document("<dict>\n"
                 "\t<key>B</key>\n\t<real>-infinity</real>\n"
                 "\t<key>a</key>\n\t<real>nan</real>\n"
                 "\t<key>b</key>\n\t<array/>\n"
                 "\t<key>c</key>\n\t<date>2000-12-31T23:59:58Z</date>\n"
                 "\t<key>d</key>\n\t<data>\n"
                 "\teHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\n"
                 "\teHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA==\n"
                 "\t</data>\n"
                 "</dict>\n");
    EXPECT_EQ(write(dict), expected);
    CFRelease(dict);
    EXPECT_EQ(write(CFSTR("<&>")), document("<string>&lt;&amp;&gt;</string>\n"));
}

TEST(CFPropertyList, WriterRefusesWhatIsNotAPropertyList) {
    // A UUID is a valid CoreFoundation object, but it has no element in the property-list format.
    CFRef<CFUUIDRef> uuid = CFRef<CFUUIDRef>::adopt(CFUUIDCreate(nullptr));
    EXPECT_EQ(write(uuid.get()), "(null)");
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The dictionary itself accepts any object as a key; it is the property-list format that
    // demands strings. The value is a valid string, so only the key can cause the refusal.
    CFDictionarySetValue(dict, kCFBooleanTrue, CFSTR("key is not a string"));
    EXPECT_EQ(write(dict), "(null)");
    EXPECT_FALSE(CFPropertyListIsValid(dict, kCFPropertyListXMLFormat_v1_0));
    CFRelease(dict);
    EXPECT_EQ(CFPropertyListCreateXMLData(nullptr, nullptr), nullptr);
}

TEST(CFPropertyList, WriterWritesOnlyDatesThatReadBack) {
    struct Case {
        CFAbsoluteTime at;
        const char* written; // nullptr: refused
    };
    // Years have four digits, so the writable range runs from the first second of year 0 to the
    // last of year 9999. Each limit is paired with the time one second beyond it: 252423993600 is
    // 2921574 days of 86400 seconds after the start of 2001, which is already year 10000.
    const Case cases[] = {
        {-63145526400.0, "0000-01-01T00:00:00Z"},
        {252423993599.0, "9999-12-31T23:59:59Z"},
        {-63145526401.0, nullptr},
        {252423993600.0, nullptr},
        {1e300, nullptr},
        {NAN, nullptr},
    };
    for (const Case& c : cases) {
        CFRef<CFDateRef> date = CFRef<CFDateRef>::adopt(CFDateCreate(nullptr, c.at));
        (void)CFHash(date.get()); // defined for every time, NaN included
        std::string written = write(date.get());
        if (c.written == nullptr) {
            EXPECT_EQ(written, "(null)") << c.at;
            continue;
        }
        EXPECT_EQ(written, document(std::string("<date>") + c.written + "</date>\n"));
        PlistRef back = parse(written);
        ASSERT_TRUE(back) << written;
        // Exact comparison is right here: the times are whole seconds, which a double holds
        // without rounding at this size.
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(back.get())), c.at);
    }
}

TEST(CFPropertyList, WriterRefusesCharactersThatNoXmlFileCanHold) {
    // Written, such a file could never be read again: the next change would replace it.
    const UniChar bad[][3] = {
        {'a', 0x01, 'b'},   {'a', 0x0B, 'b'},   {'a', 0xD800, 'b'},
        {'a', 0xDC00, 'b'}, {'a', 0xFFFE, 'b'},
    };
    // The bad character stands between two plain letters, so neither the start nor the end of the
    // string can explain a refusal. The cases cover control characters, each half of a surrogate
    // pair on its own, and the noncharacter U+FFFE.
    for (const auto& chars : bad) {
        CFRef<CFStringRef> text =
            CFRef<CFStringRef>::adopt(CFStringCreateWithCharacters(nullptr, chars, 3));
        EXPECT_EQ(write(text.get()), "(null)") << std::hex << chars[1];
        // Keys are written as text too, so the same characters must be refused there, even though
        // the value is harmless.
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(dict, text.get(), kCFBooleanTrue);
        EXPECT_EQ(write(dict), "(null)") << "as a key " << std::hex << chars[1];
        CFRelease(dict);
    }
    // Every other character reads back as it was, a carriage return included.
    const UniChar fine[] = {'\t', '\n', '\r', 0xD83D, 0xDE00, 0xFFFD};
    // The fourth and fifth units form one valid surrogate pair, in contrast to the lone halves
    // refused above.
    CFRef<CFStringRef> text =
        CFRef<CFStringRef>::adopt(CFStringCreateWithCharacters(nullptr, fine, 6));
    std::string written = write(text.get());
    // A carriage return must be written as a character reference, because XML readers turn a
    // literal one into a newline and the string would come back changed. Tab and newline can stand
    // as they are.
    EXPECT_NE(written.find("\t\n&#13;"), std::string::npos) << written;
    PlistRef back = parse(written);
    ASSERT_TRUE(back) << written;
    EXPECT_TRUE(CFEqual(back.get(), text.get()));
}

TEST(CFPropertyList, ReaderAcceptsTheVariationsOfWellFormedFiles) {
    const char* accepted[] = {
        // No declaration or DOCTYPE, no version, other spacing and line ends.
        "<plist><dict><key>k</key><string>v</string></dict></plist>",
        "<?xml version=\"1.0\"?>\r\n<plist version=\"1.0\">\r\n  <dict>\r\n    <key>k</key>\r\n"
        "    <string>v</string>\r\n  </dict>\r\n</plist>\r\n",
        // The older public identifier, comments, a CDATA section.
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<!-- c --><plist><dict>"
        "<!-- c --><key>k</key><string><![CDATA[v]]></string></dict></plist>",
        // A bare value without <plist>.
        "<dict><key>k</key><string>v</string></dict>",
    };
    for (const char* xml : accepted) {
        PlistRef plist = parse(xml);
        ASSERT_TRUE(plist) << xml;
        // Each accepted form describes the same dictionary, with k set to v, so one check serves
        // them all.
        EXPECT_TRUE(
            CFEqual(CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.get()), CFSTR("k")),
                    CFSTR("v")))
            << xml;
    }
    PlistRef empties =
        parse("<plist><array><string/><dict/><array></array><data></data>"
              "<integer> 0x1F </integer><real>+infinity</real><key/></array></plist>");
    EXPECT_FALSE(empties); // <key> outside a dictionary
    empties = parse("<plist><array><string/><dict/><array></array><data></data>"
                    "<integer> 0x1F </integer><real> 2.5e3 </real></array></plist>");
    ASSERT_TRUE(empties);
    auto array = static_cast<CFArrayRef>(empties.get());
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(array, 0), CFSTR("")));
    SInt32 value = 0;
    // Index 4 is the integer, after the string, dictionary, array and data. Its spaces are ignored
    // and the hexadecimal 0x1F is 31.
    CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(array, 4)),
                     kCFNumberSInt32Type, &value);
    EXPECT_EQ(value, 31);
}

// Gives levels arrays, one inside the other, with the innermost empty; the plist element is not
// counted. With 2 the result is two opening array tags followed by two closing ones.
std::string nested(int levels) {
    std::string xml = "<plist>";
    for (int i = 0; i < levels; ++i) {
        xml += "<array>";
    }
    for (int i = 0; i < levels; ++i) {
        xml += "</array>";
    }
    return xml + "</plist>";
}

TEST(CFPropertyList, ReaderTurnsEveryMalformedInputIntoNull) {
    std::string settings = fixture("settings.plist");
    // The refused integer is 2^63, one more than the largest signed 64-bit value. In the entity
    // bomb, a holds 10 characters, b ten times a and c ten times b, so c would expand to 1000
    // characters; further levels would multiply that again. The case of 513 arrays is the first
    // depth over the limit.
    const std::string bad[] = {
        "", "not xml at all", settings.substr(0, settings.size() / 2), // truncated
        "<plist><dict><key>k</key></dict></plist>",
        "<plist><dict><string>v</string><string>w</string></dict></plist>",
        "<plist><dict>text<key>k</key><string>v</string></dict></plist>",
        "<plist><integer>12a</integer></plist>", "<plist><integer></integer></plist>",
        "<plist><integer>9223372036854775808</integer></plist>", "<plist><real>one</real></plist>",
        "<plist><date>2007-03-14 15:09:26</date></plist>", "<plist><data>!!!!</data></plist>",
        "<plist><date>9999-12-31T23:59:60Z</date></plist>", // past the last writable date
        "<plist><true>yes</true></plist>", "<plist><string>a<b/></string></plist>",
        "<plist><unknown/></plist>", "<plist></plist>",
        "<plist><string>a</string><string>b</string></plist>",
        "<plist><string>&undeclared;</string></plist>",
        "<p\xff\xff_\xc0\x00data>AAEC</data>", // bytes that are not UTF-8, quoted in the reason
        // Entity bombs and external entities: refused before anything is expanded.
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<plist><string>&c;</string></plist>",
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<plist><string>&x;</string></plist>",
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY % p SYSTEM \"http://127.0.0.1/x\"> %p;]>"
        "<plist><string>x</string></plist>",
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist><string>&ext;</string></plist>",
        nested(513),
        nested(100000), // stopped while parsing, long before the stack could run out
    };
    for (const std::string& xml : bad) {
        CFRef<CFDataRef> data = dataOf(xml);
        CFStringRef error = nullptr;
        CFPropertyListRef plist =
            CFPropertyListCreateFromXMLData(nullptr, data.get(), kCFPropertyListImmutable, &error);
        // Only the start of the input goes into the message: the deepest nested case is about 1.5
        // million characters long.
        EXPECT_EQ(plist, nullptr) << xml.substr(0, 200);
        EXPECT_NE(error, nullptr) << xml.substr(0, 200);
        if (plist != nullptr) {
            CFRelease(plist);
        }
        if (error != nullptr) {
            CFRelease(error);
        }
    }
    // The deepest nesting still accepted, which fixes the limit between 512 and 513.
    EXPECT_TRUE(parse(nested(512)));
    EXPECT_EQ(CFPropertyListCreateFromXMLData(nullptr, nullptr, 0, nullptr), nullptr);
}

TEST(CFPropertyList, MutabilityOptions) {
    std::string xml =
        "<plist><dict><key>k</key><string>v</string><key>a</key><array/></dict></plist>";
    PlistRef leaves = parse(xml, kCFPropertyListMutableContainersAndLeaves);
    // The casts only change the pointer's type. Whether the object may be changed was settled by
    // the option given to parse.
    auto dict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(leaves.get()));
    auto text =
        static_cast<CFMutableStringRef>(const_cast<void*>(CFDictionaryGetValue(dict, CFSTR("k"))));
    CFStringAppend(text, CFSTR("w"));
    CFArrayAppendValue(
        static_cast<CFMutableArrayRef>(const_cast<void*>(CFDictionaryGetValue(dict, CFSTR("a")))),
        CFSTR("x"));
    CFDictionarySetValue(dict, CFSTR("new"), kCFBooleanTrue);
    // Looking the string up again shows that the append reached the stored object and not a copy
    // of it.
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(dict, CFSTR("k")), CFSTR("vw")));

    PlistRef containers = parse(xml, kCFPropertyListMutableContainers);
    auto mutableDict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(containers.get()));
    CFDictionaryRemoveValue(mutableDict, CFSTR("k"));
    EXPECT_EQ(CFDictionaryGetCount(mutableDict), 1);
    PlistRef frozen = parse(xml, kCFPropertyListImmutable);
    auto frozenDict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(frozen.get()));
    // The statement runs in a child process that is expected to die with this message, so the list
    // in this process stays unchanged.
    EXPECT_DEATH(CFDictionarySetValue(frozenDict, CFSTR("x"), kCFBooleanTrue), "immutable");
    // The value under a is an array, so passing it off as a string must be caught by a check of
    // its type at run time.
    EXPECT_DEATH(CFStringAppend(static_cast<CFMutableStringRef>(const_cast<void*>(
                                    CFDictionaryGetValue(mutableDict, CFSTR("a")))),
                                CFSTR("x")),
                 "wrong type");
}

TEST(CFPropertyList, DeepCopyIsEqualAndIndependent) {
    PlistRef original = parse(fixture("everything.plist"));
    PlistRef copy = PlistRef::adopt(
        CFPropertyListCreateDeepCopy(nullptr, original.get(), kCFPropertyListMutableContainers));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(CFEqual(original.get(), copy.get()));
    // Had the copy shared its dictionary with the original, the removal would show in both and
    // they would still compare equal.
    CFDictionaryRemoveValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(copy.get())),
                            CFSTR("Blob"));
    EXPECT_FALSE(CFEqual(original.get(), copy.get()));
}

} // namespace

namespace {

// Immutable lists parsed from the same bytes are one object; mutable ones are never
// shared; a byte of difference is a parse of its own; the few kept make room for the
// newest.
TEST(CFPropertyList, TheSameBytesParsedImmutableAreParsedOnce) {
    const std::string xml = document("<dict><key>n</key><integer>1</integer></dict>\n");
    PlistRef first = parse(xml);
    PlistRef second = parse(xml);
    ASSERT_TRUE(first);
    // Compares addresses, not contents: the second parse must return the very same object.
    EXPECT_EQ(first.get(), second.get());

    PlistRef mutableOne = parse(xml, kCFPropertyListMutableContainers);
    PlistRef mutableTwo = parse(xml, kCFPropertyListMutableContainers);
    EXPECT_NE(mutableOne.get(), first.get());
    EXPECT_NE(mutableOne.get(), mutableTwo.get());
    CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(mutableOne.get())),
                         CFSTR("n"), kCFBooleanTrue);
    // The change to the mutable list must not reach the shared one, nor what a new parse of the
    // same bytes returns.
    EXPECT_TRUE(CFEqual(first.get(), parse(xml).get()));

    const std::string changed = document("<dict><key>n</key><integer>2</integer></dict>\n");
    // Equal lengths make sure that a difference in size cannot be what tells the two documents
    // apart.
    ASSERT_EQ(changed.size(), xml.size());
    PlistRef other = parse(changed);
    EXPECT_NE(other.get(), first.get());
    EXPECT_FALSE(CFEqual(other.get(), first.get()));

    // Others parsed since push the first out; it is parsed again, equal but new.
    for (int i = 0; i < 8; ++i) {
        // Eight different documents, each result dropped at once, so that only what the reader
        // itself keeps is filled up.
        parse(document("<integer>" + std::to_string(i) + "</integer>\n"));
    }
    PlistRef later = parse(xml);
    EXPECT_TRUE(CFEqual(later.get(), first.get()));
    // The test still holds first, so its address cannot have been reused and a different pointer
    // really means a new object.
    EXPECT_NE(later.get(), first.get());

    // A document that does not parse keeps failing, with its reason.
    CFRef<CFDataRef> broken = dataOf(document("<dict><key>n</key></dict>\n"));
    // The second look matters: a repeated failure must give a reason again, not just null.
    for (int look = 0; look < 2; ++look) {
        CFStringRef reason = nullptr;
        EXPECT_EQ(CFPropertyListCreateFromXMLData(nullptr, broken.get(), kCFPropertyListImmutable,
                                                  &reason),
                  nullptr);
        ASSERT_NE(reason, nullptr);
        CFRelease(reason);
    }
}

} // namespace
