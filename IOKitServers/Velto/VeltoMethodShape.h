#pragma once

// The shapes of the Velto driver's external methods (scalars in, structure in, scalars
// out, structure out), one table for both worlds' drivers: the simulated one
// (VeltoDevice) and the one over ALSA (Host/HostVeltoDriver).

#include <IOKit/protocol/ServerProtocol.h>

#include <cstddef>
#include <cstdint>

namespace IOKitServer {

struct VeltoMethodShape {
    // UcMsgData, the generic layer's record (selectors 3 and 4).
    static constexpr uint32_t kUcMsgDataSize = 72;

    uint32_t selector;
    uint32_t scalarsIn;
    uint32_t structureIn;
    uint32_t scalarsOut;
    uint32_t structureOut;

    // The shape of a selector, or null for one the driver does not have.
    static const VeltoMethodShape* of(uint32_t selector) {
        static constexpr VeltoMethodShape kShapes[] = {
            {0, 0, 0, 0, 0},
            {1, 0, 0, 0, 0},
            {2, 1, 0, 1, 0},
            {3, 2, 0, 0, 0},
            {4, 1, 0, 0, kUcMsgDataSize},
            {6, 1, 0, 0, 0},
            {1001, 0, 0, 0, 10},
            {1002, 0, 10, 0, 0},
        };
        for (const VeltoMethodShape& shape : kShapes) {
            if (shape.selector == selector) {
                return &shape;
            }
        }
        return nullptr;
    }
    // The record-shaped form of selector 3 (SetData::), which the driver does not take.
    static bool isRecordShapedSetData(const MethodCall& call) {
        return call.selector == 3 && call.scalarInputCount == 1 &&
               call.structureInputSize == kUcMsgDataSize;
    }
    bool fits(const MethodCall& call) const {
        return call.scalarInputCount == scalarsIn && call.structureInputSize == structureIn &&
               call.scalarOutputCapacity >= scalarsOut &&
               call.structureOutputCapacity >= structureOut;
    }
};

} // namespace IOKitServer
