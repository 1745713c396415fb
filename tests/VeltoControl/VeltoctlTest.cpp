// veltoctl end to end, as a user runs it, against a private iokit-sim and a private
// shared settings file: what reaches the driver (property writes, whole records), what
// the file holds afterwards, what it prints and its exit status.

#include "VeltoctlProcess.h"

#include "DeviceTestFixture.h"
#include "SharedSettingsFile.h"

#include "Shared/OrvaneDriverInterface.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using TestSupport::RunVeltoctl;
using TestSupport::VeltoctlResult;

namespace {

// One call that changes the device: a property write (selector 3, identifier and value)
// or a whole record (selector 1002, identifier 0, the record's bytes in hex).
struct Write {
    // The fields a kind of write does not use are left at 0 or empty by Property() and Record()
    // below, so that two writes of the same kind compare equal when their contents do.
    uint32_t selector;
    uint32_t property;
    int32_t value;
    std::string record;
    // Compares field by field; EXPECT_EQ on whole vectors of writes relies on it.
    bool operator==(const Write&) const = default;
};
// GoogleTest finds this through the argument's type and prints a readable write in a failure
// rather than raw bytes.
std::ostream& operator<<(std::ostream& out, const Write& w) {
    return out << "{" << w.selector << " " << w.property << " " << w.value << " " << w.record
               << "}";
}

Write Property(uint32_t property, int32_t value) {
    return {kOrvaneSelectorSetProperty, property, value, ""};
}
Write Record(const std::string& hex) {
    return {kOrvaneSelectorSetPreferenceData, 0, 0, hex};
}

// SavedFile() reads these keys and the table test clears them between cases. A setting added to
// the file has to be added here and in WithDefaults().
const char* const kKeys[] = {"BitDepth",    "Input Volume",  "Output Volume Left",
                             "Output Mute", "Output Linked", "Output Volume Right"};

// The file's six keys; -99999 for one that is absent.
std::map<std::string, int64_t> SavedFile() {
    std::map<std::string, int64_t> saved;
    for (const char* key : kKeys) {
        saved[key] = SharedSettingsFile::Integer(key).value_or(-99999);
    }
    return saved;
}

// The whole file as it should be after a run that started from nothing: the defaults, with
// `changed` laid over them. Input 1152 is +18 dB and BitDepth 1 is 24-bit. A misspelt key would
// add a seventh entry and make the comparison with SavedFile() fail.
std::map<std::string, int64_t> WithDefaults(std::map<std::string, int64_t> changed) {
    std::map<std::string, int64_t> saved = {{"BitDepth", 1},           {"Input Volume", 1152},
                                            {"Output Volume Left", 0}, {"Output Mute", 0},
                                            {"Output Linked", 1},      {"Output Volume Right", 0}};
    for (const auto& [key, value] : changed) {
        saved[key] = value;
    }
    return saved;
}

} // namespace

class VeltoctlTest : public DeviceTestFixture {
protected:
    // Picks the writes out of the calls the device recorded from index `from` on, in their order,
    // and passes over calls that only read. Take `from` with CallCount() just before the command
    // under test, so that what attaching or an earlier run did is left out.
    std::vector<Write> WritesSince(const std::string& device, size_t from) {
        std::vector<Write> writes;
        const std::vector<DriverCall> calls = Calls(device);
        for (size_t i = from; i < calls.size(); ++i) {
            const DriverCall& call = calls[i];
            if (call.selector == kOrvaneSelectorSetProperty && call.scalars.size() == 2) {
                // The casts bring a negative level back from the scalar: -768 sent as an unsigned
                // 32-bit pattern is -768 again in `value`.
                writes.push_back(Property(static_cast<uint32_t>(call.scalars[0]),
                                          static_cast<int32_t>(call.scalars[1])));
            } else if (call.selector == kOrvaneSelectorSetPreferenceData) {
                writes.push_back(Record(call.structure));
            }
        }
        return writes;
    }
    size_t CallCount(const std::string& device) { return Calls(device).size(); }
};

// Every case starts with no saved settings and a newly attached device, then compares four things:
// the writes in order, all six saved keys, the printed text and an empty error output.
TEST_F(VeltoctlTest, EachSetReachesTheDeviceAsThePanesControlsWouldAndSavesTheFile) {
    struct Case {
        std::vector<std::string> before; // a set run first, not looked at
        std::vector<std::string> command;
        // The order counts: it is that of the command line, not that of the printed settings.
        std::vector<Write> writes;
        std::map<std::string, int64_t> saved; // beyond the defaults
        std::string out;                      // each touched setting as it now is
    };
    // Levels are in 1/64 dB, so +6 dB is 384; -3.1 dB is 12.4 quarter steps below zero, rounds to
    // 12 and becomes -192. When link goes on with left at 0 and right at -384, left alone is
    // written and printed, because right already has the lower level. Asking for the 24-bit
    // resolution the device already has sends nothing but still prints it, unlike mute, which is
    // written again. In the last case the writes follow the command, while the output lists mute
    // before input and resolution.
    const std::vector<Case> cases = {
        {{},
         {"set", "input", "+6dB"},
         {Property(1006, 384)},
         {{"Input Volume", 384}},
         "input +6.00 dB\n"},
        // Linked (the default), either output moves both.
        {{},
         {"set", "output-left", "-12"},
         {Property(1004, -768), Property(1005, -768)},
         {{"Output Volume Left", -768}, {"Output Volume Right", -768}},
         "output-left -12.00 dB\noutput-right -12.00 dB\n"},
        {{},
         {"set", "output", "-20dB", "input=0"},
         {Property(1004, -1280), Property(1005, -1280), Property(1006, 0)},
         {{"Output Volume Left", -1280}, {"Output Volume Right", -1280}, {"Input Volume", 0}},
         "output-left -20.00 dB\noutput-right -20.00 dB\ninput 0.00 dB\n"},
        // Unlinked, each alone; a level is rounded to the nearer quarter decibel.
        {{},
         {"set", "link", "off", "output-right=-3.1dB"},
         {Property(1002, 0), Property(1005, -192)},
         {{"Output Linked", 0}, {"Output Volume Right", -192}},
         "output-right -3.00 dB\nlink off\n"},
        // Link on brings the louder output down to the quieter one.
        {{"set", "link", "off", "output-right", "-6"},
         {"set", "link", "on"},
         {Property(1002, 1), Property(1004, -384)},
         {{"Output Volume Left", -384}, {"Output Volume Right", -384}},
         "output-left -6.00 dB\nlink on\n"},
        {{}, {"set", "mute", "toggle"}, {Property(1003, 1)}, {{"Output Mute", 1}}, "mute on\n"},
        {{"set", "mute", "on"}, {"set", "mute", "toggle"}, {Property(1003, 0)}, {}, "mute off\n"},
        // The same value is still written, as a click on the check box writes it.
        {{}, {"set", "mute", "off"}, {Property(1003, 0)}, {}, "mute off\n"},
        // A resolution change sends the whole record and nothing else.
        {{},
         {"set", "resolution", "16"},
         {Record("80040000000000010000")},
         {{"BitDepth", 0}},
         "resolution 16-bit\n"},
        {{}, {"set", "resolution", "24"}, {}, {}, "resolution 24-bit\n"},
        {{},
         {"set", "input", "10", "resolution", "16", "mute", "on"},
         {Property(1006, 640), Record("80020000000000010000"), Property(1003, 1)},
         {{"Input Volume", 640}, {"BitDepth", 0}, {"Output Mute", 1}},
         "mute on\ninput +10.00 dB\nresolution 16-bit\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.command));
        SharedSettingsFile::Remove("BitDepth");
        // Without this, the settings saved by one case would be taken over by the next, and
        // WithDefaults() would no longer describe the file.
        for (const char* key : kKeys) {
            SharedSettingsFile::Remove(key);
        }
        // A new device has the default settings. It is detached at the end of the round, so the
        // next case does not find two.
        const std::string device = Attach();
        if (!c.before.empty()) {
            ASSERT_EQ(RunVeltoctl(c.before).status, 0);
        }
        // Taken after the preparing run, so that its writes are not counted as the command's.
        const size_t mark = CallCount(device);
        const VeltoctlResult result = RunVeltoctl(c.command);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(WritesSince(device, mark), c.writes);
        // All six keys are expected even when one was changed: the first set on an empty file
        // fills in the others with their defaults.
        EXPECT_EQ(SavedFile(), WithDefaults(c.saved));
        EXPECT_EQ(result.out, c.out);
        Sim({"detach", device});
    }
}

// A command line is checked to its end before anything is done. "set mute on input nan" shows it:
// the mute pair is good, and the device must still not be muted.
TEST_F(VeltoctlTest, BadInputChangesNothingAnywhere) {
    const std::string device = Attach();
    const std::vector<std::vector<std::string>> cases = {
        {"set", "volume", "-3"},
        {"set", "input", "49"},
        {"set", "output", "+1dB"},
        {"set", "output-left", "-12x"},
        {"set", "input", "-inf"},
        {"set", "mute", "maybe"},
        {"set", "resolution", "32"},
        {"set", "input"},
        {"set", "mute", "on", "input"},
        {"set", "mute", "on", "input", "nan"},
        {"set"},
        {"restore", "now"},
    };
    for (const auto& command : cases) {
        SCOPED_TRACE(testing::PrintToString(command));
        const VeltoctlResult result = RunVeltoctl(command);
        // Status 2 stands for a command line that cannot be used; a good one that could not be
        // carried out gives 1, as restore does without a device.
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        // Exactly one line end means exactly one line of error, with no usage text after it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    // This covers reads as well as writes: the device must not have been called at all.
    EXPECT_TRUE(Calls(device).empty());
    // Nor may a refused command leave the defaults behind in the file.
    EXPECT_FALSE(SharedSettingsFile::HoldsEntries());
}

// The file and the device disagree on purpose. A set that saved everything it read from the device
// would overwrite the file's other keys with the device's values.
TEST_F(VeltoctlTest, KeysItDidNotChangeKeepWhatAnotherWriterSaved) {
    // A pane saved a mute the device has not seen (it was away).
    SharedSettingsFile::SetInteger("Output Mute", 1);
    // These zeros differ from a new device's settings for the resolution, the input and the link,
    // so a key copied over from the device would show.
    for (const char* key : {"BitDepth", "Input Volume", "Output Volume Left", "Output Linked",
                            "Output Volume Right"}) {
        SharedSettingsFile::SetInteger(key, 0);
    }
    const std::string device = Attach();
    ASSERT_EQ(RunVeltoctl({"set", "input", "3"}).status, 0);
    // The device is not muted, yet the saved 1 stays: only the input was named in the command.
    EXPECT_EQ(SharedSettingsFile::Integer("Output Mute"), 1);
    EXPECT_EQ(SharedSettingsFile::Integer("Input Volume"), 192);
    // 0 is 16-bit, while the device runs at 24-bit.
    EXPECT_EQ(SharedSettingsFile::Integer("BitDepth"), 0);
}

// No device is attached, so the runs meet in the settings file alone.
TEST_F(VeltoctlTest, ChangesSavedAtOnceByOthersAreKeptFromTheFirstRunOn) {
    // Four at once on a machine where nothing is saved yet, each changing other keys: a
    // first run that wrote all the defaults would undo another's change.
    const std::filesystem::path file =
        fHome.sharedUserData() / ".config" / "com.orvane.usb.velto.driver.plist";
    // A lost change depends on timing and may not show in a single round, hence the repeats.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // Makes every round a first run again. Removing a file that does not exist is not an error
        // here, as in the first round.
        std::filesystem::remove(file);
        // All four are started before any is waited for; waiting inside the starting loop would
        // run them one after another and test nothing.
        std::vector<std::unique_ptr<TestSupport::PipedProcess>> runs;
        for (std::vector<std::string> change : std::vector<std::vector<std::string>>{
                 {"input", "5"}, {"mute", "on"}, {"resolution", "16"}, {"output", "-7"}}) {
            std::vector<std::string> argv{TestSupport::VeltoctlProgram(), "set"};
            argv.insert(argv.end(), change.begin(), change.end());
            // The list names the descriptors to be piped: 1 is standard output.
            runs.push_back(std::make_unique<TestSupport::PipedProcess>(argv, std::vector<int>{1}));
        }
        for (auto& run : runs) {
            const std::optional<int> status = run->wait(10s);
            // Three ways to fail: no end within ten seconds, an end by a signal, or a status other
            // than 0.
            ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        }
        // The file must hold the sum of the four changes. -7 dB is -448 and lands on both outputs,
        // since they are linked by default.
        EXPECT_EQ(SavedFile(), WithDefaults({{"Input Volume", 320},
                                             {"Output Mute", 1},
                                             {"BitDepth", 0},
                                             {"Output Volume Left", -448},
                                             {"Output Volume Right", -448}}));
    }
}

// A set without a device counts as a success, because the file keeps the change for later; a
// restore has nothing to write to and fails.
TEST_F(VeltoctlTest, WithoutADeviceItSavesAndSaysWhenTheChangeApplies) {
    const VeltoctlResult set = RunVeltoctl({"set", "output", "-10", "mute", "on"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("No Velto is connected: saved; the change will be applied when a "
                           "Velto is next plugged in."),
              std::string::npos)
        << set.out;
    EXPECT_EQ(SavedFile(), WithDefaults({{"Output Volume Left", -640},
                                         {"Output Volume Right", -640},
                                         {"Output Mute", 1}}));

    const VeltoctlResult status = RunVeltoctl({"status", "--json"});
    EXPECT_EQ(status.status, 0);
    // Compared in full, so the order of the keys and the one decimal of the levels are fixed too.
    // "server" is true because the simulator answers, though no device is attached to it; the
    // input's 18.0 is the default, which the set above saved along with its own keys.
    EXPECT_EQ(status.out,
              "{\"connected\":false,\"server\":true,\"firmware\":null,\"source\":\"file\","
              "\"settings\":{\"output-left\":-10.0,\"output-right\":-10.0,\"link\":true,"
              "\"mute\":true,\"input\":18.0,\"resolution\":24}}\n");

    const VeltoctlResult restore = RunVeltoctl({"restore"});
    EXPECT_EQ(restore.status, 1);
    // The reason goes to the error output, as one line with the program's name before it.
    EXPECT_EQ(restore.err, "veltoctl: no Velto is connected; nothing was restored\n");
}

TEST_F(VeltoctlTest, StatusReadsTheDeviceAndNotTheFile) {
    // 64 is +1 dB. The device has +18 dB, so the text below tells which of the two was read.
    SharedSettingsFile::SetInteger("Input Volume", 64);
    const std::string device = Attach({"--firmware-property", "0x0108"});
    // The simulator is given the level as an unsigned 32-bit number: -800 goes out as 4294966496.
    // It sets this one property alone, so left stays at 0 although link is on.
    Sim({"set", device, "1005", std::to_string(static_cast<uint32_t>(-800))});
    // No words at all: the same as "status".
    const VeltoctlResult text = RunVeltoctl({});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "A Velto is connected (firmware 1.08); its settings:\n"
                        "  output-left   0.00 dB\n"
                        "  output-right  -12.50 dB\n"
                        "  link          on\n"
                        "  mute          off\n"
                        "  input         +18.00 dB\n"
                        "  resolution    24-bit\n");
    const VeltoctlResult json = RunVeltoctl({"--json"});
    EXPECT_NE(json.out.find("\"connected\":true,\"server\":true,\"firmware\":\"1.08\","
                            "\"source\":\"device\""),
              std::string::npos)
        << json.out;
    // Reading writes nothing, to the device or the file.
    for (const DriverCall& call : Calls(device)) {
        EXPECT_NE(call.selector, kOrvaneSelectorSetProperty);
        EXPECT_NE(call.selector, kOrvaneSelectorSetPreferenceData);
    }
    // The saved value must not be brought into line with the device either.
    EXPECT_EQ(SharedSettingsFile::Integer("Input Volume"), 64);
}

TEST_F(VeltoctlTest, RestorePushesTheSavedSettingsAsOneRecord) {
    // Runs before a device is attached, so the settings go to the file alone. "link off" has to
    // come before the two outputs: while they are linked, the -8 for the right would move the left
    // as well and the -4 would be lost.
    ASSERT_EQ(RunVeltoctl({"set", "input", "32", "link", "off", "output-left", "-4", "output-right",
                           "-8", "mute", "on"})
                  .status,
              0);
    // The device comes up with its own defaults; the saved settings reach it only through the
    // restore below.
    const std::string device = Attach();
    const size_t mark = CallCount(device);
    const VeltoctlResult restore = RunVeltoctl({"restore"});
    EXPECT_EQ(restore.status, 0) << restore.err;
    // One record and no property writes beside it, even though five settings differ from the
    // device's.
    EXPECT_EQ(WritesSince(device, mark), (std::vector<Write>{Record("000800ff00fe01000100")}));
    EXPECT_EQ(restore.out, "Restored the saved settings into the Velto:\n"
                           "output-left -4.00 dB\noutput-right -8.00 dB\nlink off\nmute on\n"
                           "input +32.00 dB\nresolution 24-bit\n");
}

// No server is a different case from a server without a device: a set still succeeds and saves,
// but status says that nothing answers.
TEST_F(VeltoctlTest, WithoutAServerTheFileIsAllThereIs) {
    TestSupport::SimulatorProcess absent(false); // a socket nobody serves
    const VeltoctlResult set = RunVeltoctl({"set", "input", "12"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(SharedSettingsFile::Integer("Input Volume"), 768);
    const VeltoctlResult status = RunVeltoctl({"status"});
    EXPECT_EQ(status.status, 0);
    // Only the heading is compared, as a prefix; the settings listed after it are left open.
    EXPECT_EQ(status.out.rfind("No Velto is connected (no I/O Kit server answers); the saved "
                               "settings, applied when a Velto is next plugged in:\n",
                               0),
              0u)
        << status.out;
    // As with a server but no device, restore fails with 1.
    EXPECT_EQ(RunVeltoctl({"restore"}).status, 1);
}

TEST_F(VeltoctlTest, WatchPrintsEachChangeOnTheDeviceAndStopsInOrderOnInterrupt) {
    const std::string device = Attach();
    TestSupport::VeltoctlWatch watch;
    // Waiting for the start line matters: a change made before watch has taken its first reading
    // would be part of that reading and never be reported as a change.
    const std::string start = watch.lineWith("\"event\":\"start\"", 5s);
    EXPECT_NE(start.find("\"source\":\"device\""), std::string::npos) << start;

    Sim({"set", device, "1006", "1600"});
    // 1600 / 64 = 25. lineWith() passes over other lines, so this is the next line that speaks of
    // a change.
    EXPECT_EQ(watch.lineWith("change", 2s),
              "{\"event\":\"change\",\"key\":\"input\",\"value\":25.0,\"source\":\"device\"}");
    // Another veltoctl's change lands on the device too.
    ASSERT_EQ(RunVeltoctl({"set", "output", "-1.5"}).status, 0);
    // One set of linked outputs gives two lines, left first and then right; both have to be read.
    EXPECT_EQ(watch.lineWith("change", 2s), "{\"event\":\"change\",\"key\":\"output-left\","
                                            "\"value\":-1.5,\"source\":\"device\"}");
    EXPECT_NE(watch.lineWith("change", 2s).find("output-right"), std::string::npos);

    ::kill(watch.process().pid(), SIGINT);
    // The program must catch the signal and leave by itself. Had SIGINT ended it, WIFEXITED would
    // be false.
    const std::optional<int> status = watch.process().wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// With no device the saved file takes its place: the set below changes the file, and watch reports
// it with "file" as the source.
TEST_F(VeltoctlTest, WatchWithoutADeviceFollowsTheSavedFile) {
    TestSupport::VeltoctlWatch watch;
    const std::string start = watch.lineWith("\"event\":\"start\"", 5s);
    EXPECT_NE(start.find("\"connected\":false"), std::string::npos) << start;
    ASSERT_EQ(RunVeltoctl({"set", "mute", "on"}).status, 0);
    EXPECT_EQ(watch.lineWith("change", 2s),
              "{\"event\":\"change\",\"key\":\"mute\",\"value\":true,\"source\":\"file\"}");
    ::kill(watch.process().pid(), SIGTERM);
    // SIGTERM has to end it in the same orderly way as an interrupt.
    const std::optional<int> status = watch.process().wait(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(VeltoctlTest, WatchEndsWhenItsReaderHasGone) {
    // `head -1` leaves after the first line; watch must not wait for a change to notice.
    const std::string command = "bash -c 'timeout 10 \"" + TestSupport::VeltoctlProgram() +
                                "\" watch --json | head -1 >/dev/null; exit ${PIPESTATUS[0]}'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // A death by SIGPIPE would not give 0 either, so watch has to notice the closed pipe and end
    // normally.
    EXPECT_EQ(WEXITSTATUS(status), 0); // 124 had timeout ended it
}

TEST_F(VeltoctlTest, TheCliComponentInstallsTheProgramItsManualAndItsCompletion) {
    const std::string stage = (fHome.tree() / "stage").string();
    // DESTDIR puts everything below the test's own tree, so the real /usr/local is not touched.
    // VELTO_CMAKE is joined to the text beside it and must therefore be defined as a string
    // literal.
    const std::string install = "DESTDIR='" + stage + "' '" VELTO_CMAKE "' --install '" +
                                std::getenv("VELTO_BUILD_DIR") +
                                "' --component cli --prefix /usr/local >/dev/null";
    // An assertion, since everything after it works on the installed files.
    ASSERT_EQ(std::system(install.c_str()), 0);
    const std::string prefix = stage + "/usr/local";
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/share/man/man1/veltoctl.1"));
    const std::string completion = prefix + "/share/bash-completion/completions/veltoctl";
    ASSERT_TRUE(std::filesystem::is_regular_file(completion));
    // std::system returns a status and no output, so the text goes through a file in the stage
    // directory. It is the installed program that runs here, not the one in the build directory.
    const std::string version = prefix + "/bin/veltoctl --version > '" + stage + "/version'";
    ASSERT_EQ(std::system(version.c_str()), 0);
    std::ifstream versionText(stage + "/version");
    std::string line;
    std::getline(versionText, line);
    // Has to be changed along with the program's version.
    EXPECT_EQ(line, "veltoctl 1.8.1");

    // What bash offers after a word, through the installed completion.
    auto offered = [&](const std::string& words, int current) {
        // Does by hand what bash does on Tab: COMP_WORDS holds the words typed, COMP_CWORD the
        // index of the one being completed, with veltoctl itself as word 0, and the function
        // leaves its offers in COMPREPLY. They are printed on one line, joined by spaces. `words`
        // sits inside single quotes, so it must not contain one.
        const std::string command = "bash -c 'source \"" + completion + "\"; COMP_WORDS=(" + words +
                                    "); COMP_CWORD=" + std::to_string(current) +
                                    "; _veltoctl; echo \"${COMPREPLY[*]}\"' > '" + stage +
                                    "/offered'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream text(stage + "/offered");
        std::string answer;
        std::getline(text, answer);
        return answer;
    };
    EXPECT_EQ(offered("veltoctl s", 1), "status set");
    // Word 4 follows a complete pair, so a key is due again. output-left is offered although the
    // line already has it.
    EXPECT_EQ(offered("veltoctl set output-left -3 o", 4), "output-left output-right output");
    // The quoted empty string is a word not yet begun, so all values for the key are offered.
    EXPECT_EQ(offered("veltoctl set mute \"\"", 3), "on off toggle");
    EXPECT_EQ(offered("veltoctl set resolution \"\"", 3), "16 24");
    // watch takes --json, and that is the one option offered after a dash.
    EXPECT_EQ(offered("veltoctl watch -", 2), "--json");
}
