#pragma once

// How sysfs writes the numbers of a USB device's attributes: four hexadecimal digits for
// its IDs and versions, three decimal digits for a usbfs node's bus and device numbers.

#include <cstdio>
#include <string>

namespace TestSupport::SysfsText {

inline std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04x", value & 0xffff);
    return text;
}

inline std::string three(int value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%03d", value);
    return text;
}

} // namespace TestSupport::SysfsText
