#pragma once

// The shapes of the Velto driver's external methods (scalars in, structure in, scalars
// out, structure out), one table for both worlds' drivers: the simulated one
// (VeltoDevice) and the one over ALSA (Host/HostVeltoDriver).

#include "SettingsRecord.h"
#include "VeltoDriverInterface.h"

#include <IOKit/protocol/ServerProtocol.h>

#include <cstddef>
#include <cstdint>

namespace IOKitServer {

struct VeltoMethodShape {
    // UcMsgData, the generic layer's record (selectors 3 and 4).
    static constexpr uint32_t kUcMsgDataSize = 72;

    VeltoSelector selector;
    uint32_t scalarsIn;
    uint32_t structureIn;
    uint32_t scalarsOut;
    uint32_t structureOut;

    // The shape of a selector, or null for one the driver does not have.
    static const VeltoMethodShape* of(uint32_t selector) {
        using enum VeltoSelector;
        static constexpr VeltoMethodShape kShapes[] = {
            {Open, 0, 0, 0, 0},
            {Close, 0, 0, 0, 0},
            {GetProperty, 1, 0, 1, 0},
            {SetProperty, 2, 0, 0, 0},
            {GetData, 1, 0, 0, kUcMsgDataSize},
            {SendMessage, 1, 0, 0, 0},
            {GetPreferenceData, 0, 0, 0, SettingsRecord::kSize},
            {SetPreferenceData, 0, SettingsRecord::kSize, 0, 0},
        };
        for (const VeltoMethodShape& shape : kShapes) {
            if (number(shape.selector) == selector) {
                return &shape;
            }
        }
        return nullptr;
    }
    // The record-shaped form of SetProperty's selector (SetData::), which the driver does
    // not take.
    static bool isRecordShapedSetData(const MethodCall& call) {
        return call.selector == number(VeltoSelector::SetProperty) && call.scalarInputCount == 1 &&
               call.structureInputSize == kUcMsgDataSize;
    }
    bool fits(const MethodCall& call) const {
        return call.scalarInputCount == scalarsIn && call.structureInputSize == structureIn &&
               call.scalarOutputCapacity >= scalarsOut &&
               call.structureOutputCapacity >= structureOut;
    }
};

} // namespace IOKitServer
