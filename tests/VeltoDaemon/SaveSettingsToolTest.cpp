// velto-save-settings: its command line is checked whole before the settings file is
// touched, and what it saves is what the daemon then reads.

#include "ChildProcess.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace {

struct ToolRun {
    // Stays -1 when no normal exit was seen; an exit status is between 0 and 255, so the two
    // cannot be confused.
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun SaveSettings(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{VELTO_SAVE_SETTINGS_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess tool;
    ToolRun run;
    // A run that ends with 0 is recognised here; otherwise the branch below reads the code from
    // wait, for instance 2 for a wrong argument. A tool ended by a signal fails WIFEXITED and
    // keeps -1.
    if (tool.start(argv) && tool.exitedWith(0, 10s)) {
        run.status = 0;
    } else if (auto status = tool.wait(10s); status && WIFEXITED(*status)) {
        run.status = WEXITSTATUS(*status);
    }
    run.out = tool.output();
    run.err = tool.errorOutput();
    return run;
}

// Reads the whole file. One that cannot be opened gives an empty string rather than an error.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::filesystem::path SettingsFile(const TemporaryHome& home) {
    return home.sharedUserData() / ".config" / "com.orvane.usb.velto.driver.plist";
}

} // namespace

TEST(SaveSettingsTool, HelpPrintsTheUsageAndTouchesNoFile) {
    TemporaryHome home;
    for (const char* help : {"--help", "-h"}) {
        ToolRun run = SaveSettings({help});
        EXPECT_EQ(run.status, 0) << help;
        EXPECT_EQ(run.out.rfind("usage: velto-save-settings", 0), 0U) << help << ": " << run.out;
        EXPECT_EQ(run.err, "") << help;
    }
    EXPECT_FALSE(std::filesystem::exists(home.sharedUserData()));
}

TEST(SaveSettingsTool, AWrongArgumentAnywhereExitsWithTwoAndTouchesNoFile) {
    TemporaryHome home;
    // Three of the lines begin with a good --input 12, so a tool that saved as it read would leave
    // a file behind before reaching the fault. --help after another option counts as wrong too.
    const std::vector<std::vector<std::string>> wrong = {
        {"--volume", "3"},           {"--input"},
        {"--input", "12", "--left"}, {"--input", "12", "--bogus", "1"},
        {"--input", "12", "--help"},
    };
    for (const auto& arguments : wrong) {
        ToolRun run = SaveSettings(arguments);
        EXPECT_EQ(run.status, 2) << arguments.back();
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(home.sharedUserData()));
}

TEST(SaveSettingsTool, AValueTheRecordCannotHoldOrTheModelWouldChangeIsRefused) {
    TemporaryHome home;
    ASSERT_EQ(SaveSettings({"--input", "2048"}).status, 0);
    const std::string before = ReadFile(SettingsFile(home));
    // The volumes go from -32768 to 32767, so 32768 and -32769 are the first values outside.
    // 0x10000 is 65536, whose low 16 bits are all zero: cut down instead of refused, it would pass
    // for a valid 0. The refused pair has to come last in each line, because the loop takes the
    // value from the end and the option from just before it.
    const std::vector<std::vector<std::string>> refused = {
        {"--input", "999999"},
        {"--input", "32768"},
        {"--left", "-32769"},
        {"--right", "0x10000"},
        {"--input", "loud"},
        {"--input", "12abc"},
        {"--input", ""},
        {"--mute", "5"},
        {"--mute", "-1"},
        {"--linked", "2"},
        {"--bit-depth", "7"},
        {"--bit-depth", "-1"},
        {"--mute", "99999999999999999999"},
        {"--input", "1", "--bit-depth", "2"}, // a good change before a bad one saves nothing
    };
    for (const auto& arguments : refused) {
        const std::string& value = arguments.back();
        ToolRun run = SaveSettings(arguments);
        EXPECT_EQ(run.status, 2) << arguments[arguments.size() - 2] << " " << value;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(
            run.err.rfind("velto-save-settings: " + arguments[arguments.size() - 2] + " takes ", 0),
            0U)
            << run.err;
        EXPECT_NE(run.err.find("\"" + value + "\""), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // Still the file with 2048: the good --input 1 ahead of the bad --bit-depth was not saved
    // either.
    EXPECT_EQ(ReadFile(SettingsFile(home)), before);
}

TEST(SaveSettingsTool, TheLimitsOfEachValueAreSaved) {
    TemporaryHome home;
    ASSERT_EQ(SaveSettings({"--linked", "0", "--input", "32767", "--left", "-32768", "--right", "0",
                            "--mute", "1", "--bit-depth", "0"})
                  .status,
              0);
    const std::string file = ReadFile(SettingsFile(home));
    // Key and value are matched as one string with the newline and tab between them, so the same
    // number under another key does not count; a change of the plist layout breaks these checks.
    for (const char* entry : {"<key>Input Volume</key>\n\t<integer>32767</integer>",
                              "<key>Output Volume Left</key>\n\t<integer>-32768</integer>",
                              "<key>Output Linked</key>\n\t<integer>0</integer>"}) {
        EXPECT_NE(file.find(entry), std::string::npos) << entry << " in\n" << file;
    }
}

TEST(SaveSettingsTool, SavesTheGivenSettingsAndKeepsTheOthers) {
    TemporaryHome home;
    ASSERT_EQ(SaveSettings({"--input", "2048", "--left", "-256"}).status, 0);
    // Names only two settings, so the tool has to start from the saved record: 2048 and -256 from
    // the first run must still be there. Output Linked is given in neither run, and its 1 is the
    // default.
    ASSERT_EQ(SaveSettings({"--mute", "1", "--bit-depth", "0"}).status, 0);
    const std::string file = ReadFile(SettingsFile(home));
    for (const char* entry : {"<key>Input Volume</key>\n\t<integer>2048</integer>",
                              "<key>Output Volume Left</key>\n\t<integer>-256</integer>",
                              "<key>Output Mute</key>\n\t<integer>1</integer>",
                              "<key>BitDepth</key>\n\t<integer>0</integer>",
                              "<key>Output Linked</key>\n\t<integer>1</integer>"}) {
        EXPECT_NE(file.find(entry), std::string::npos) << entry << " in\n" << file;
    }
}
