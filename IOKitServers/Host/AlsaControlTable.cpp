/*
 * Keeps the volume control names in order of preference and derives the switch names from them by
 * exchanging the suffix, so a new output volume name brings its switch along.
 */
#include "AlsaControlTable.h"

#include <algorithm>

namespace IOKitServer {

namespace {

constexpr const char* kVolumeSuffix = " Volume";
constexpr const char* kSwitchSuffix = " Switch";

// "Speaker Playback Volume" becomes "Speaker Playback Switch"; a name without the volume suffix
// gives an empty string.
std::string switchOf(const std::string& volumeName) {
    const std::string suffix = kVolumeSuffix;
    // The length is checked first because the unsigned subtraction would wrap around for a shorter
    // name.
    if (volumeName.size() < suffix.size() ||
        volumeName.compare(volumeName.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return {};
    }
    return volumeName.substr(0, volumeName.size() - suffix.size()) + kSwitchSuffix;
}

} // namespace

const std::vector<std::string>& AlsaControlTable::outputVolumeNames() {
    static const std::vector<std::string> names{"PCM Playback Volume", "Speaker Playback Volume",
                                                "Master Playback Volume",
                                                "Headphone Playback Volume"};
    return names;
}

const std::vector<std::string>& AlsaControlTable::inputVolumeNames() {
    static const std::vector<std::string> names{"Mic Capture Volume", "Line Capture Volume",
                                                "Capture Volume"};
    return names;
}

std::vector<std::string> AlsaControlTable::outputSwitchNames(const std::string& volumeName) {
    std::vector<std::string> names;
    if (const std::string own = switchOf(volumeName); !own.empty()) {
        names.push_back(own);
    }
    for (const std::string& volume : outputVolumeNames()) {
        const std::string candidate = switchOf(volume);
        // The own switch may be in the table too and must not appear twice: "Speaker Playback
        // Volume" gives Speaker, PCM, Master, Headphone.
        if (std::find(names.begin(), names.end(), candidate) == names.end()) {
            names.push_back(candidate);
        }
    }
    return names;
}

} // namespace IOKitServer
