#pragma once

// The states of a button or cell.

#include "Foundation/NSObjCRuntime.h"

enum : NSInteger {
    NSMixedState = -1,
    NSOffState = 0,
    NSOnState = 1,
};
