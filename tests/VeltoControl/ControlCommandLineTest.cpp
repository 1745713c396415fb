// The command line as veltoctl reads it: levels in decibels rounded to the pane's step,
// the keys and their values, and the one line a bad command line gets.

#include "VeltoControl/ControlCommandLine.h"
#include "VeltoControl/DecibelLevel.h"
#include "VeltoControl/SettingsReport.h"

#include "Shared/PreferenceData.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Levels are whole numbers of 1/64 dB, so this range, -64 dB to 0 dB, runs from -4096 to 0, and
// the input's, 0 dB to +48 dB, from 0 to 3072. A quarter decibel is 16 of these units.
const DecibelLevel::Range kOutput = DecibelLevel::rangeOf(kChannelOutputLeft);
const DecibelLevel::Range kInput = DecibelLevel::rangeOf(kChannelInput);

// One text to parse. An empty `level` means the text must be refused, which is not the same as a
// level of 0.
struct LevelCase {
    const char* text;
    DecibelLevel::Range range;
    std::optional<int> level;
};

} // namespace

TEST(DecibelLevel, ParsesDecibelsRoundedToTheQuarterStepWithinTheSlidersRange) {
    // Rounding is checked in units: -12.1 dB is -774.4, or 48.4 steps of 16 below zero, so 48
    // steps and -768; -12.125 dB is exactly 48.5 steps and goes to 49, so -784. The range is
    // applied to the number as typed: -64.01 would round to -4096 and 0.01 to 0, both inside the
    // range, yet both are refused.
    const std::vector<LevelCase> cases = {
        {"-12", kOutput, -768},
        {"-12dB", kOutput, -768},
        {"-12 dB", kOutput, -768},
        {"-12DB", kOutput, -768},
        {"+6.5dB", kInput, 416},
        {"0", kOutput, 0},
        {"-0", kOutput, 0},
        {"-64", kOutput, -4096},
        {"48", kInput, 3072},
        {".5", kInput, 32},
        {"-12.1", kOutput, -768},   // to the nearer step
        {"-12.125", kOutput, -784}, // half a step: away from zero
        {"18.76", kInput, 1200},
        {"-64.01", kOutput, std::nullopt}, // beyond the range before rounding
        {"0.01", kOutput, std::nullopt},
        {"48.1", kInput, std::nullopt},
        {"-1", kInput, std::nullopt},
        {"-inf", kOutput, std::nullopt},
        {"inf", kInput, std::nullopt},
        {"nan", kInput, std::nullopt},
        {"1e1", kInput, std::nullopt},
        {"0x10", kInput, std::nullopt},
        {"--3", kOutput, std::nullopt},
        {"-3-", kOutput, std::nullopt},
        {"1.2.3", kInput, std::nullopt},
        {"dB", kInput, std::nullopt},
        {"", kInput, std::nullopt},
        {".", kInput, std::nullopt},
        {"-12x", kOutput, std::nullopt},
        {"-12 d", kOutput, std::nullopt},
        {" -12", kOutput, std::nullopt},
        {"000000000000000000000000000001", kInput, std::nullopt}, // too long to be a level
    };
    for (const LevelCase& c : cases) {
        // The quotes around the text keep the empty case and the one with a leading space readable
        // in a failure.
        EXPECT_EQ(DecibelLevel::parse(c.text, c.range), c.level) << '"' << c.text << '"';
    }
}

TEST(DecibelLevel, FormatsLevelsWithTheirSign) {
    // 1152 / 64 = 18. Zero gets no sign.
    EXPECT_EQ(DecibelLevel::format(1152), "+18.00 dB");
    EXPECT_EQ(DecibelLevel::format(-800), "-12.50 dB");
    EXPECT_EQ(DecibelLevel::format(0), "0.00 dB");
    // The lowest 16-bit value lies far outside both sliders' ranges and is still formatted, so
    // format() must not clamp or refuse.
    EXPECT_EQ(DecibelLevel::format(-32768), "-512.00 dB");
    EXPECT_EQ(DecibelLevel::describe(kOutput), "-64 dB to 0 dB");
    EXPECT_EQ(DecibelLevel::describe(kInput), "0 dB to +48 dB");
}

TEST(SettingsReport, FirmwareReadsAsThePaneShowsIt) {
    // The hex digits are shown as they stand, not converted to decimal: 0x01 and 0x08 give "1" and
    // "08". The part before the point drops its leading zero, the part after it keeps two digits.
    EXPECT_EQ(SettingsReport::firmwareText(0x0108), "1.08");
    EXPECT_EQ(SettingsReport::firmwareText(0x1234), "12.34");
    EXPECT_EQ(SettingsReport::firmwareText(0x0000), "0.00");
    // What lies above the low 16 bits is ignored: 0x10150 reads as 0x0150.
    EXPECT_EQ(SettingsReport::firmwareText(0x10150), "1.50");
}

namespace {

// Returns the request of a line that must be accepted. A refusal is recorded with ADD_FAILURE,
// since the ASSERT macros cannot be used in a function that returns a value; the default request
// then lets the test go on.
ControlRequest Parsed(const std::vector<std::string>& words) {
    auto parsed = ControlCommandLine::parse(words);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        ADD_FAILURE() << "refused: " << *error;
        return {};
    }
    return std::get<ControlRequest>(parsed);
}

// Returns the error text, or an empty string when the line was accepted. Empty text holds none of
// the expected fragments, so a bad line that gets through fails the test below.
std::string Refusal(const std::vector<std::string>& words) {
    auto parsed = ControlCommandLine::parse(words);
    return std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : "";
}

} // namespace

TEST(ControlCommandLine, ReadsCommandsOptionsAndPairsInBothForms) {
    // No words at all mean status.
    EXPECT_EQ(Parsed({}).command, ControlCommand::Status);
    EXPECT_TRUE(Parsed({"--json"}).json);
    EXPECT_TRUE(Parsed({"status", "--json"}).json);
    EXPECT_TRUE(Parsed({"watch", "--json"}).json);
    EXPECT_EQ(Parsed({"watch"}).command, ControlCommand::Watch);
    EXPECT_EQ(Parsed({"restore"}).command, ControlCommand::Restore);
    EXPECT_EQ(Parsed({"--version"}).command, ControlCommand::Version);
    // Help wins over the unfinished pair: "input" has no value here, and the line is still not
    // refused.
    EXPECT_EQ(Parsed({"set", "input", "--help"}).command, ControlCommand::Help);

    // KEY VALUE and KEY=VALUE may be mixed within one line, in any order of keys.
    const ControlRequest set = Parsed({"set", "output-left", "-12", "mute=toggle", "link", "off",
                                       "resolution=16", "input", "+6.5dB", "output", "-3"});
    EXPECT_EQ(set.command, ControlCommand::Set);
    // The changes keep the order of the command line. "output" stays a single change here and is
    // not yet split into left and right; a toggle is carried as its own marker, as the parser does
    // not know the present state.
    const std::vector<SettingChange> expected = {
        {SettingKey::OutputLeft, -768}, {SettingKey::Mute, SettingChange::kToggle},
        {SettingKey::Link, 0},          {SettingKey::Resolution, 16},
        {SettingKey::Input, 416},       {SettingKey::Output, -192},
    };
    EXPECT_EQ(set.changes, expected);
}

TEST(ControlCommandLine, ABadLineIsOneLineThatNamesTheKeyAndItsRange) {
    // Each expected text is a fragment of the message, not the whole of it. The place of --json
    // decides its error: after "set" it stands where a key belongs and is an unknown key, before
    // "set" it is an option that does not fit the command. The last case has an escape byte in the
    // key, which must come back as "?" so that it cannot act on the terminal.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"set", "volume", "-3"}, "unknown key \"volume\""},
        {{"set", "input", "49"}, "input must be a level from 0 dB to +48 dB"},
        {{"set", "output", "+1dB"}, "output must be a level from -64 dB to 0 dB"},
        {{"set", "output-right", "-12x"}, "output-right must be a level"},
        {{"set", "mute", "maybe"}, "mute must be on, off or toggle"},
        {{"set", "link", "toggle"}, "link must be on or off"},
        {{"set", "resolution", "32"}, "resolution must be 16 or 24"},
        {{"set", "input"}, "input needs a value"},
        {{"set", "input="}, "input needs a value"},
        {{"set", "mute", "on", "input", "nan"}, "input must be a level"},
        {{"set"}, "set needs at least one KEY VALUE"},
        {{"set", "--json", "mute", "on"}, "unknown key \"--json\""},
        {{"--json", "set", "mute", "on"}, "--json goes with status and watch only"},
        {{"restore", "--json"}, "--json goes with status and watch only"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"status", "extra"}, "unexpected \"extra\""},
        {{"set", std::string("in\x1bput"), "1"}, "unknown key \"in?put\""},
    };
    for (const auto& [words, expected] : cases) {
        const std::string error = Refusal(words);
        EXPECT_NE(error.find(expected), std::string::npos) << error;
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        EXPECT_EQ(error.rfind("veltoctl: ", 0), 0u) << error;
        // The message carries no line end of its own, not even a final one.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}
