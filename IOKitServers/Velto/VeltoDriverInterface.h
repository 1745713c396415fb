#pragma once

// The Velto driver's interface as clients call it: the user client's external-method
// selectors, the identifiers of the device's single-setting properties and the one
// message code it answers. Clients have these numbers built in, so they never change;
// both worlds' drivers take them from here.

#include <cstdint>

namespace IOKitServer {

enum class VeltoSelector : uint32_t {
    Open = 0,
    Close = 1,
    GetProperty = 2,
    // Also SetData:: in the generic layer's record shape, which the driver does not take.
    SetProperty = 3,
    GetData = 4, // a UcMsgData record
    SendMessage = 6,
    GetPreferenceData = 1001, // the whole settings record
    SetPreferenceData = 1002,
};

// The property IDs of selectors 2 and 3, each a 32-bit word.
enum class VeltoProperty : uint32_t {
    FirmwareVersion = 1, // read only: bcdDevice
    OutputLink = 1002,
    OutputMute = 1003,
    OutputLeftVolume = 1004,
    OutputRightVolume = 1005,
    InputVolume = 1006,
};

// The one message SendMessage answers with success, for as long as the device is there.
inline constexpr uint32_t kVeltoMessageIsAttached = 12;

constexpr uint32_t number(VeltoSelector selector) {
    return static_cast<uint32_t>(selector);
}
constexpr uint32_t number(VeltoProperty property) {
    return static_cast<uint32_t>(property);
}

} // namespace IOKitServer
