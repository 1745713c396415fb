#pragma once

// The message record of the generic user-client layer, exchanged with the driver raw,
// in host byte order. Its content beyond the layout is the driver's business.

#include "Shared/UcMsgHeader.h"

#include <cstddef>
#include <cstdint>

struct UcMsgData {
    UcMsgHeader header;
    uint32_t word;
    uint8_t bytes[64];
};

static_assert(sizeof(UcMsgData) == 72);
static_assert(offsetof(UcMsgData, word) == 4);
static_assert(offsetof(UcMsgData, bytes) == 8);
