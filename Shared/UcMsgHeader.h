#pragma once

// The first word of every message record of the generic user-client layer.

#include <cstdint>

struct UcMsgHeader {
    uint32_t word;
};

static_assert(sizeof(UcMsgHeader) == 4);
