#pragma once

// dB scales as a sound card's driver gives them (TLV words in the kernel's sound/tlv.h
// layout), for tests and the ALSA control emulation:
//
//     DecibelTlv::minMax(-6400, 0, /*mute*/ true)
//     DecibelTlv::range({{0, 0, DecibelTlv::scale(-9999999, 0, true)},
//                        {1, 255, DecibelTlv::scale(-6375, 25, false)}})

#include <cstdint>
#include <vector>

namespace TestSupport::DecibelTlv {

using Words = std::vector<uint32_t>;

inline Words item(uint32_t type, const Words& payload) {
    Words words{type, static_cast<uint32_t>(payload.size() * sizeof(uint32_t))};
    words.insert(words.end(), payload.begin(), payload.end());
    return words;
}

inline Words scale(int32_t minimum, uint32_t step, bool mute) {
    return item(1, {static_cast<uint32_t>(minimum), (step & 0xffff) | (mute ? 0x10000U : 0U)});
}

inline Words linear(int32_t minimum, int32_t maximum) {
    return item(2, {static_cast<uint32_t>(minimum), static_cast<uint32_t>(maximum)});
}

inline Words minMax(int32_t minimum, int32_t maximum, bool mute = false) {
    return item(mute ? 5 : 4, {static_cast<uint32_t>(minimum), static_cast<uint32_t>(maximum)});
}

struct RangeItem {
    int32_t first;
    int32_t last;
    Words scale;
};

inline Words range(const std::vector<RangeItem>& items) {
    Words payload;
    for (const RangeItem& i : items) {
        payload.push_back(static_cast<uint32_t>(i.first));
        payload.push_back(static_cast<uint32_t>(i.last));
        payload.insert(payload.end(), i.scale.begin(), i.scale.end());
    }
    return item(3, payload);
}

inline Words container(const std::vector<Words>& items) {
    Words payload;
    for (const Words& i : items) {
        payload.insert(payload.end(), i.begin(), i.end());
    }
    return item(0, payload);
}

} // namespace TestSupport::DecibelTlv
