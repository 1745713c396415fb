/*
 * Runs the plutil program through the shell and checks exit statuses, messages and the files it
 * leaves. Each test writes its input into a ScratchFolder, calls plutil() for a Result, and
 * compares the text or reads the file back. Both output streams arrive mixed in one string unless
 * a test sends standard error away to look at standard output alone. Fixtures serve as input and
 * also as the exact bytes a conversion must produce.
 */
#include "CFTestSupport.h"
#include "HeldFileLock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace CFTest;

// `status` is the exit code, or -1 when the program did not end by exiting, for example after a
// signal, so a crash cannot pass for an expected failure with status 1.
struct Result {
    int status;
    std::string out;
};

// Runs plutil with the arguments (each already shell-quoted where needed); `out` collects
// both of its outputs unless `errors` sends standard error elsewhere.
Result plutil(const std::string& arguments, const std::string& errors = "2>&1") {
    std::string command = std::string(VELTO_PLUTIL) + " " + arguments + " " + errors;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    // Reading goes on to the end of the output before pclose waits for the program, which could
    // otherwise block on a full pipe or be cut off while writing.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Keeps spaces and shell characters in a path literal. The path itself must hold no single quote,
// which would end the quoting.
std::string quote(const std::string& path) {
    return "'" + path + "'";
}

TEST(Plutil, ConvertReproducesPlatformFilesExactly) {
    ScratchFolder scratch;
    for (const char* name : {"settings.plist", "everything.plist", "array.plist"}) {
        std::string original = fixture(name);
        std::string copy = scratch.path(name);
        writeFile(copy, original);
        ::chmod(copy.c_str(), 0640);
        Result toOther =
            plutil("-convert xml1 -o " + quote(scratch.path("out")) + " " + quote(copy));
        EXPECT_EQ(toOther.status, 0) << toOther.out;
        EXPECT_EQ(readFile(scratch.path("out")), original) << name;
        Result inPlace = plutil("-convert xml1 " + quote(copy));
        EXPECT_EQ(inPlace.status, 0) << inPlace.out;
        EXPECT_EQ(readFile(copy), original) << name;
        struct stat info;
        ASSERT_EQ(::stat(copy.c_str(), &info), 0);
        // 0640 is unlike the mode a new file usually gets, so a replacement that forgot to carry
        // the rights over would show.
        EXPECT_EQ(info.st_mode & 07777, 0640U) << "rights kept";
    }
}

TEST(Plutil, ConvertRewritesOtherLayoutsIntoThePlatformFormat) {
    ScratchFolder scratch;
    std::string file = scratch.path("loose.plist");
    writeFile(file, "<plist><dict>\n  <key>b</key><true/>\n  <key>a</key><string>x &amp; y</string>"
                    "</dict></plist>");
    // The input has its keys in the order b, a and lacks the header. The result must be sorted,
    // indented with tabs and complete, with the ampersand escaped again after parsing.
    ASSERT_EQ(plutil("-convert xml1 " + quote(file)).status, 0);
    EXPECT_EQ(readFile(file),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n<dict>\n\t<key>a</key>\n\t<string>x &amp; y</string>\n"
              "\t<key>b</key>\n\t<true/>\n</dict>\n</plist>\n");
}

TEST(Plutil, FailedConversionLeavesTheFileAlone) {
    ScratchFolder scratch;
    std::string file = scratch.path("broken.plist");
    // A key without a value is well-formed XML but no valid dictionary, so the failure comes after
    // the XML itself has been accepted.
    writeFile(file, "<plist><dict><key>k</key></dict></plist>");
    Result result = plutil("-convert xml1 " + quote(file));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("broken.plist"), std::string::npos) << result.out;
    EXPECT_EQ(readFile(file), "<plist><dict><key>k</key></dict></plist>");
    EXPECT_EQ(plutil("-convert binary1 " + quote(file)).status, 1);
    // Nothing left behind beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        ++entries;
    }
    // The count covers the input file alone, so a temporary file from the failed attempts would
    // raise it to two.
    EXPECT_EQ(entries, 1);
}

TEST(Plutil, HelpGoesToStandardOutputAndAWrongArgumentFails) {
    for (const char* help : {"--help", "-help", "-h"}) {
        // With standard error dropped, `out` proves which stream the text went to: help must
        // appear in it and the usage after a mistake must not.
        Result result = plutil(help, "2>/dev/null");
        EXPECT_EQ(result.status, 0) << help;
        // rfind starting at position 0 can match nowhere else, so this asks whether the output
        // begins with the text.
        EXPECT_EQ(result.out.rfind("usage: plutil", 0), 0U) << help << ": " << result.out;
    }
    // The empty string runs plutil without arguments; "-p" lacks its file and "-p a b" has one too
    // many.
    for (const char* wrong : {"", "--frobnicate", "-p", "-convert xml1", "-p a b"}) {
        Result result = plutil(wrong, "2>/dev/null");
        EXPECT_NE(result.status, 0) << wrong;
        EXPECT_EQ(result.out, "") << wrong << ": the usage goes to standard error";
    }
}

TEST(Plutil, LintRefusesEveryBadFile) {
    ScratchFolder scratch;
    std::string settings = fixture("settings.plist");
    std::string deep = "<plist>";
    // The tags are balanced, so nothing but the depth of 600 arrays can be the reason for refusal.
    for (int i = 0; i < 600; ++i) {
        deep += "<array>";
    }
    for (int i = 0; i < 600; ++i) {
        deep += "</array>";
    }
    deep += "</plist>";
    // Twenty bytes are more than the closing plist tag takes, so the document ends unfinished.
    writeFile(scratch.path("truncated"), settings.substr(0, settings.size() - 20));
    writeFile(scratch.path("not-xml"), "BitDepth = 24;\n");
    writeFile(scratch.path("wrong-type"), "<plist><integer>twenty-four</integer></plist>");
    writeFile(scratch.path("deep"), deep);
    // The entity b stands for eight times "aaaa", just 32 characters: the file must be refused
    // even though its expansion is tiny.
    writeFile(scratch.path("bomb"),
              "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">"
              "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><plist><string>&b;</string></plist>");
    // The string alone fills the maximum, so the tags around it push the file over the limit.
    writeFile(scratch.path("oversized"), "<plist><string>" +
                                             std::string(kCFURLMaximumResourceSize, 'a') +
                                             "</string></plist>");
    writeFile(scratch.path("good"), settings);
    ASSERT_EQ(::symlink(scratch.path("good").c_str(), scratch.path("symlink").c_str()), 0);
    ASSERT_EQ(::mkdir(scratch.path("directory").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(scratch.path("fifo").c_str(), 0666), 0);

    // "missing" is the one name here that was not created. The FIFO has no writer, and plutil()
    // sets no time limit, so a blocking open would hang the test.
    for (const char* name : {"truncated", "not-xml", "wrong-type", "deep", "bomb", "oversized",
                             "symlink", "directory", "fifo", "missing"}) {
        Result result = plutil("-lint " + quote(scratch.path(name)));
        EXPECT_EQ(result.status, 1) << name << ": " << result.out;
        EXPECT_EQ(result.out.find(": OK"), std::string::npos) << name;
    }
    Result good = plutil("-lint " + quote(scratch.path("good")));
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, scratch.path("good") + ": OK\n");
    // One bad file decides the exit status, yet the good one must still get its OK line.
    Result mixed =
        plutil("-lint " + quote(scratch.path("good")) + " " + quote(scratch.path("bomb")));
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.out.find(scratch.path("good") + ": OK\n"), std::string::npos);
    // Linting must leave the file's bytes as they were.
    EXPECT_EQ(readFile(scratch.path("good")), settings);
}

TEST(Plutil, PrintAndLintSayWhatAFileThatIsNoXMLPropertyListIs) {
    ScratchFolder scratch;
    const std::string settings = fixture("settings.plist");
    // `says` is the start of the message, not the whole of it. `bytes` is a std::string built with
    // an explicit length where binary data needs it: the random case has a NUL as its third byte,
    // and a plain literal would stop after two.
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } kCases[] = {
        {"binary", std::string("bplist00\xd1\x01\x02QaQb\x08\x0b\x0d", 16),
         "a binary property list: not supported"},
        {"random", std::string("\x13\x9a\x00\xfe\x7f\x01garbage", 13), "not a property list"},
        {"text", "BitDepth = 24;\n", "not a property list"},
        {"empty", "", "an empty file: not a property list"},
        {"blank", " \n\t\n", "an empty file: not a property list"},
        // A torn XML file keeps the parser's own words, which say where it breaks.
        {"torn", settings.substr(0, settings.size() / 2), "line "},
    };
    for (const auto& c : kCases) {
        writeFile(scratch.path(c.name), c.bytes);
        Result print = plutil("-p " + quote(scratch.path(c.name)));
        EXPECT_EQ(print.status, 1) << c.name;
        // Printing puts the program's name before the path, while the lint message below begins
        // with the path. Both are compared from the first character on, so the reason must follow
        // the path directly.
        EXPECT_EQ(print.out.rfind("plutil: " + scratch.path(c.name) + ": " + c.says, 0), 0U)
            << c.name << ": " << print.out;
        Result lint = plutil("-lint " + quote(scratch.path(c.name)));
        EXPECT_EQ(lint.status, 1) << c.name;
        EXPECT_EQ(lint.out.rfind(scratch.path(c.name) + ": " + c.says, 0), 0U)
            << c.name << ": " << lint.out;
    }
}

TEST(Plutil, AFileWhoseLockAnotherProgramKeepsIsLeftAloneAndSaysSo) {
    ScratchFolder scratch;
    const std::string file = scratch.path("settings.plist");
    writeFile(file, fixture("settings.plist"));
    TestSupport::HeldFileLock stuck(file);
    // Without the lock the commands below would succeed on this valid file, and their failure
    // would mean nothing.
    ASSERT_TRUE(stuck.held());
    for (const char* command : {"-p ", "-lint ", "-convert xml1 "}) {
        Result result = plutil(command + quote(file));
        EXPECT_EQ(result.status, 1) << command;
        // The message is checked as well as the status, since a damaged file would also give
        // status 1.
        EXPECT_NE(result.out.find("Another program holds the file's lock"), std::string::npos)
            << command << ": " << result.out;
    }
    EXPECT_EQ(readFile(file), fixture("settings.plist"));
}

TEST(Plutil, PrintShowsAReadableDump) {
    ScratchFolder scratch;
    writeFile(scratch.path("settings.plist"), fixture("settings.plist"));
    Result result = plutil("-p " + quote(scratch.path("settings.plist")));
    EXPECT_EQ(result.status, 0);
    // The whole dump is compared, so the order of the keys, the indent of two spaces and the
    // unquoted numbers are all fixed by this test.
    EXPECT_EQ(result.out, "{\n"
                          "  \"BitDepth\" => 24\n"
                          "  \"Input Volume\" => -1\n"
                          "  \"Output Linked\" => 1\n"
                          "  \"Output Mute\" => 0\n"
                          "  \"Output Volume Left\" => 640\n"
                          "  \"Output Volume Right\" => -56\n"
                          "}\n");
}

TEST(Plutil, UsageErrorsExitNonZero) {
    for (const char* arguments : {"", "-frobnicate", "-p", "-convert xml1", "-lint"}) {
        // The two streams are merged here, so this asks that the usage appears at all; which
        // stream carries it is tested separately with standard error dropped.
        Result result = plutil(arguments);
        EXPECT_NE(result.status, 0) << arguments;
        EXPECT_NE(result.out.find("usage"), std::string::npos) << arguments;
    }
}

} // namespace
