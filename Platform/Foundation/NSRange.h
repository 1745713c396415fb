#pragma once

// A span of a string's characters or of an array's elements.

#include "Foundation/NSObjCRuntime.h"

struct NSRange {
    NSUInteger location;
    NSUInteger length;
};

inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) {
    return NSRange{location, length};
}
