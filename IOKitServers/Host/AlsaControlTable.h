#pragma once

// Which ALSA controls of a card stand for the Velto's settings. The USB audio driver
// names a feature unit's controls after the terminal it serves ("PCM", "Speaker",
// "Mic", …) and the function ("Playback Volume", "Playback Switch", "Capture Volume");
// each setting takes the first name of its row that the card has:
//
// | Setting | Control names, in order |
// |---|---|
// | output volume, left and right (channels 0 and 1; a mono control serves both) | "PCM Playback
// Volume", "Speaker Playback Volume", "Master Playback Volume", "Headphone Playback Volume" | |
// output mute (the switch off is muted) | the "… Playback Switch" of the output volume found, then
// the same four | | input volume (channel 0) | "Mic Capture Volume", "Line Capture Volume",
// "Capture Volume" |

#include <string>
#include <vector>

namespace IOKitServer {

class AlsaControlTable {
public:
    static const std::vector<std::string>& outputVolumeNames();
    static const std::vector<std::string>& inputVolumeNames();
    // The switch names for an output volume name: its own switch first.
    static std::vector<std::string> outputSwitchNames(const std::string& volumeName);
};

} // namespace IOKitServer
