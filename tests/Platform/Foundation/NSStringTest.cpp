/*
 * Exercises NSString, NSData, NSArray and the autorelease pool, which share their objects with
 * Core Foundation: a cast turns one kind of pointer into the other without conversion. Each test
 * opens a pool first, because objects from the class methods and the bytes from UTF8String may be
 * left to it. Objects held in Retained or made by a CF Create call are owned by the test instead.
 * Retain counts and pendingCount show which of the two holds a reference at each step.
 */
#include "Foundation/Foundation.h"

#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies the text into a std::string, so the result outlives the pool that may hold the UTF-8
// bytes. A nil string becomes "<nil>", which makes a failed comparison readable instead of passing
// a null pointer on.
std::string text(NSString* s) {
    return s == nil ? std::string("<nil>") : std::string(s->UTF8String());
}

TEST(NSString, IsTheCoreFoundationStringItself) {
    NSAutoreleasePool pool;
    // A string made by Core Foundation is an NSString, and back.
    CFStringRef made = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%u.%u%u"), 1u, 0u, 8u);
    // The cast takes no reference of its own, so the count read below is still the 1 from the
    // Create call.
    auto* asNS = (NSString*)made;
    EXPECT_EQ(text(asNS), "1.08");
    EXPECT_EQ(asNS->length(), 4u);
    EXPECT_EQ((CFStringRef)asNS, made);
    EXPECT_EQ(asNS->retainCount(), 1u);
    asNS->retain();
    // Both sides work on one count: the retain made through NSString shows up here as 2. The
    // release and the CFRelease that follow then balance the retain and the creation.
    EXPECT_EQ(CFGetRetainCount(made), 2);
    asNS->release();
    CFRelease(made);

    // A CFSTR constant stands where the platform writes @"…"; its bytes are its own.
    auto* constant = (NSString*)CFSTR("Settings");
    // Taken before the conversion, so the check after it can show that reading a constant's text
    // adds nothing to the pool.
    std::size_t pending = NSAutoreleasePool::pendingCount();
    EXPECT_EQ(text(constant), "Settings");
    EXPECT_EQ(NSAutoreleasePool::pendingCount(), pending);
    EXPECT_TRUE(constant->isEqualToString(NSString::stringWithUTF8String("Settings")));
}

TEST(NSString, FromUTF8AndData) {
    NSAutoreleasePool pool;
    EXPECT_EQ(text(NSString::stringWithUTF8String("gr\xC3\xBC\xC3\x9F")), "grüß");
    // 0xC3 opens a two-byte sequence, but "(" is no continuation byte, so the whole string is
    // refused and not just the bad part.
    EXPECT_EQ(NSString::stringWithUTF8String("\xC3("), nil);
    EXPECT_EQ(NSString::stringWithUTF8String(nullptr), nil);
    EXPECT_EQ(NSString::stringWithUTF8String("\xED\xA0\x80"), nil); // an encoded surrogate
    EXPECT_EQ(NSString::stringWithUTF8String("")->length(), 0u);

    // The length counts bytes, not characters: 5 for "line" with its newline and 3 for the euro
    // sign.
    NSData* good = NSData::dataWithBytes_length("line\n\xE2\x82\xAC", 8);
    Retained<NSString> decoded = NSString::initWithData_encoding(good, NSUTF8StringEncoding);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(text(decoded.get()), "line\n€");
    // The init methods return an owned object with a count of 1, held by Retained and not by the
    // pool.
    EXPECT_EQ(decoded->retainCount(), 1u);
    NSData* bad = NSData::dataWithBytes_length("\xFF\xFE", 2);
    EXPECT_FALSE(NSString::initWithData_encoding(bad, NSUTF8StringEncoding));
    EXPECT_FALSE(NSString::initWithData_encoding(nil, NSUTF8StringEncoding));
    EXPECT_EQ(text(NSString::stringWithCString_encoding("\x8A", NSMacOSRomanStringEncoding)), "ä");
}

TEST(NSString, FormatsThroughCoreFoundation) {
    NSAutoreleasePool pool;
    NSString* software = nil;
    auto* na = (NSString*)CFSTR("(n/a)");
    NSString* firmware = NSString::stringWithFormat((NSString*)CFSTR("%u%u.%u%u"), 1u, 2u, 3u, 4u);
    // The conditional picks the placeholder here, since software is nil; the object handed to %@
    // is thus never nil.
    NSString* both = NSString::stringWithFormat((NSString*)CFSTR("%@\n%@"),
                                                software != nil ? software : na, firmware);
    EXPECT_EQ(text(both), "(n/a)\n12.34");
    // %@ prints any Core Foundation object by its description.
    int answer = 42;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberIntType, &answer);
    // One list mixes an object, a long and a C string, so each argument must be taken with its own
    // type. The bytes for %s are read as UTF-8, which turns C3 A9 into one character.
    EXPECT_EQ(text(NSString::stringWithFormat((NSString*)CFSTR("[%@] %ld %s"), number, 5362L,
                                              "c\xC3\xA9")),
              "[42] 5362 cé");
    CFRelease(number);
    // 5363 is 0x14f3, and %08x pads it with zeros to eight digits.
    Retained<NSString> owned =
        NSString::initWithFormat((NSString*)CFSTR("error %d (0x%08x)"), 5363, 5363);
    EXPECT_EQ(text(owned.get()), "error 5363 (0x000014f3)");
    EXPECT_EQ(NSString::stringWithFormat(nil), nil);
}

TEST(NSString, AppendingAndComparing) {
    NSAutoreleasePool pool;
    NSString* log = NSString::stringWithUTF8String("tool log\n");
    EXPECT_EQ(text(log->stringByAppendingString(NSString::stringWithUTF8String("script"))),
              "tool log\nscript");
    // Appending nil leaves the text as it was.
    EXPECT_EQ(text(log->stringByAppendingString(nil)), "tool log\n");
    EXPECT_EQ(text(log->stringByAppendingFormat((NSString*)CFSTR("%d"), 7)), "tool log\n7");
    EXPECT_TRUE(log->hasPrefix((NSString*)CFSTR("tool")));
    EXPECT_TRUE(log->hasSuffix((NSString*)CFSTR("\n")));
    // Positions count from 0: "tool" takes 0 to 3, the space is 4, and "log" starts at 5.
    EXPECT_EQ(log->rangeOfString((NSString*)CFSTR("log")).location, 5u);
    EXPECT_EQ(log->rangeOfString((NSString*)CFSTR("none")).location,
              static_cast<NSUInteger>(NSNotFound));
    // The shorter string is a prefix of the longer one, so the longer one sorts after it.
    EXPECT_EQ(log->compare((NSString*)CFSTR("tool")), NSOrderedDescending);
    EXPECT_EQ(text(log->substringToIndex(4)), "tool");

    NSMutableString* growing = NSMutableString::string();
    growing->appendString((NSString*)CFSTR("a"));
    growing->appendFormat((NSString*)CFSTR("%d"), 1);
    EXPECT_EQ(text(growing), "a1");
    // The copy is taken before setString changes the original, and must keep "a1" afterwards.
    Retained<NSString> frozen = growing->copy();
    growing->setString((NSString*)CFSTR("b"));
    EXPECT_EQ(text(frozen.get()), "a1");
}

TEST(NSString, UTF8TextLivesInThePool) {
    NSAutoreleasePool outer;
    const char* bytes = nullptr;
    {
        NSAutoreleasePool inner;
        Retained<NSString> s = NSString::initWithUTF8String("caf\xC3\xA9");
        // These bytes belong to the inner pool, so they may be used only inside this block, even
        // though the pointer is declared outside it.
        bytes = s->UTF8String();
        EXPECT_STREQ(bytes, "café");
        EXPECT_EQ(NSAutoreleasePool::pendingCount(), 1u); // the bytes, not the string
    }
    EXPECT_EQ(NSAutoreleasePool::pendingCount(), 0u);
    // An unpaired surrogate cannot be UTF-8: it becomes U+FFFD.
    const UniChar lone[] = {'a', 0xD800, 'b'};
    // U+FFFD is EF BF BD in UTF-8. The literal is split before the last letter because "b" is also
    // a hex digit and would be read as part of the \xBD escape.
    EXPECT_STREQ(NSString::stringWithCharacters_length(lone, 3)->UTF8String(), "a\xEF\xBF\xBD"
                                                                               "b");
}

TEST(NSString, PathOperations) {
    NSAutoreleasePool pool;
    struct Case {
        const char* path;
        const char* last;
        const char* extension;
        const char* deletingLast;
        const char* deletingExtension;
    };
    // The rows fix the edge cases. A trailing slash is ignored, the root is its own last component
    // and its own parent, and a bare name has an empty parent. A leading dot starts no extension,
    // so ".profile" stays whole, and a dot in a folder's name does not count for the file below
    // it.
    const Case cases[] = {
        {"/a/b/UninstallerHelper", "UninstallerHelper", "", "/a/b", "/a/b/UninstallerHelper"},
        {"/a/VeltoPref.prefPane/", "VeltoPref.prefPane", "prefPane", "/a", "/a/VeltoPref"},
        {"uninstall.ss", "uninstall.ss", "ss", "", "uninstall"},
        {"/", "/", "", "/", "/"},
        {"/x", "x", "", "/", "/x"},
        {"/home/.profile", ".profile", "", "/home", "/home/.profile"},
        {"/a.b/c", "c", "", "/a.b", "/a.b/c"},
    };
    for (const Case& c : cases) {
        NSString* path = NSString::stringWithUTF8String(c.path);
        // Names the path in any failure message, since all rows run through the same four checks.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(text(path->lastPathComponent()), c.last);
        EXPECT_EQ(text(path->pathExtension()), c.extension);
        EXPECT_EQ(text(path->stringByDeletingLastPathComponent()), c.deletingLast);
        EXPECT_EQ(text(path->stringByDeletingPathExtension()), c.deletingExtension);
    }
    NSString* folder = NSString::stringWithUTF8String("/Library/Application Support/");
    // The folder already ends in a slash, and the result still has just one.
    EXPECT_EQ(text(folder->stringByAppendingPathComponent((NSString*)CFSTR("Orvane"))),
              "/Library/Application Support/Orvane");
    // An empty base adds no slash, so the result stays relative instead of becoming "/a".
    EXPECT_EQ(text(NSString::string()->stringByAppendingPathComponent((NSString*)CFSTR("a"))), "a");
    EXPECT_EQ(text(((NSString*)CFSTR("/a/readme"))
                       ->stringByAppendingPathExtension((NSString*)CFSTR("rtf"))),
              "/a/readme.rtf");
}

TEST(NSData, BytesFilesAndBridging) {
    NSAutoreleasePool pool;
    NSData* empty = NSData::data();
    EXPECT_EQ(empty->length(), 0u);
    // Empty data has a null pointer, so callers must go by the length before they read.
    EXPECT_EQ(empty->bytes(), nullptr);
    NSData* four = NSData::dataWithBytes_length("abcd", 4);
    EXPECT_EQ(CFDataGetLength((CFDataRef)four), 4);
    EXPECT_TRUE(four->isEqualToData(NSData::dataWithData(four)));
    // The range starts at 1 and is 2 long, which picks "bc". The length is passed to the string as
    // well, since data carries no closing NUL.
    EXPECT_EQ(std::string(
                  static_cast<const char*>(four->subdataWithRange(NSMakeRange(1, 2))->bytes()), 2),
              "bc");

    // mkdtemp writes the final name over the X characters, so this must be an array of its own and
    // not a pointer to a literal.
    char folder[] = "/tmp/nsdata-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    NSString* path = NSString::stringWithFormat((NSString*)CFSTR("%s/file"), folder);
    EXPECT_TRUE(four->writeToFile_atomically(path, YES));
    NSData* back = NSData::dataWithContentsOfFile(path);
    ASSERT_NE(back, nil);
    EXPECT_TRUE(back->isEqualToData(four));
    // A folder can be opened for reading but has no content to return, so the result is nil, as
    // for a missing file.
    EXPECT_EQ(NSData::dataWithContentsOfFile(NSString::stringWithUTF8String(folder)), nil);
    EXPECT_EQ(NSData::dataWithContentsOfFile((NSString*)CFSTR("/no/such/file")), nil);
    NSString* fifo = NSString::stringWithFormat((NSString*)CFSTR("%s/fifo"), folder);
    ASSERT_EQ(::mkfifo(fifo->UTF8String(), 0600), 0);
    EXPECT_EQ(NSData::dataWithContentsOfFile(fifo), nil); // refused, not waited on
    ::unlink(fifo->UTF8String());
    ::unlink(path->UTF8String());
    ::rmdir(folder);

    NSMutableData* growing = NSMutableData::data();
    growing->appendBytes_length("xy", 2);
    growing->appendData(four);
    EXPECT_EQ(std::string(static_cast<const char*>(growing->bytes()), growing->length()), "xyabcd");
}

// Atomically or not, the file gets the rights a plain creation gives under the mask, and
// nothing but the file is left beside it.
TEST(NSData, AWriteMakesTheFileUnderTheMaskEitherWay) {
    NSAutoreleasePool pool;
    NSData* bytes = NSData::dataWithBytes_length("abcd", 4);
    char folder[] = "/tmp/nsdata-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // The mask belongs to the whole process, so the old one is kept and put back at the end.
    const mode_t mask = ::umask(027);
    for (BOOL atomically : {YES, NO}) {
        SCOPED_TRACE(atomically ? "atomically" : "in place");
        NSString* path = NSString::stringWithFormat((NSString*)CFSTR("%s/file"), folder);
        ASSERT_TRUE(bytes->writeToFile_atomically(path, atomically));
        struct stat info {};
        ASSERT_EQ(::stat(path->UTF8String(), &info), 0);
        // 0666 without the bits of 027 leaves 0640, whichever way the file was written.
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        // umask can be read only by setting it. Setting the same value again returns the current
        // mask and so shows that the write left it alone.
        EXPECT_EQ(::umask(027), 027u);
        EXPECT_EQ(::unlink(path->UTF8String()), 0);
        // rmdir succeeds only on an empty folder, so a forgotten temporary file would fail here.
        // The folder is then made again under the same name for the next round.
        EXPECT_EQ(::rmdir(folder), 0) << "no temporary file left";
        ASSERT_EQ(::mkdir(folder, 0700), 0);
    }
    ::umask(mask);
    ::rmdir(folder);
}

// Follows one string through the pool: creation and CFRetain bring its count to 2, and autorelease
// hands one of these to the pool without lowering the count yet. Only the drain drops it to 1,
// which the final CFRelease gives back.
TEST(NSAutoreleasePool, HoldsCoreFoundationObjectsAndDrainsEachTurn) {
    NSAutoreleasePool pool;
    CFStringRef s = CFStringCreateWithCString(nullptr, "turn", kCFStringEncodingUTF8);
    CFRetain(s);
    ((NSString*)s)->autorelease();
    NSAutoreleasePool::addCFObject(nullptr); // nothing to hold
    EXPECT_EQ(NSAutoreleasePool::pendingCount(), 1u);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    pool.drain();
    EXPECT_EQ(NSAutoreleasePool::pendingCount(), 0u);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
}

TEST(NSArray, HoldsStrings) {
    NSAutoreleasePool pool;
    NSString* path = NSString::stringWithUTF8String("/bundle/PruneMIDI");
    NSArray* one = NSArray::arrayWithObject((CFStringRef)path);
    EXPECT_EQ(one->count(), 1u);
    EXPECT_EQ(one->objectAtIndex(0), (CFStringRef)path);
    // One reference comes from the string's creation and one from the array, which retains what it
    // holds.
    EXPECT_EQ(path->retainCount(), 2u);
    NSArray* two = NSArray::arrayWithObjects({CFSTR("a"), CFSTR("b")});
    EXPECT_EQ(CFArrayGetCount((CFArrayRef)two), 2);
    EXPECT_EQ(NSArray::array()->count(), 0u);
}

} // namespace
