#pragma once

// The scalar types and constants that Foundation's classes share.

#include <cstddef>
#include <limits>

using NSInteger = long;
using NSUInteger = std::size_t;
using unichar = unsigned short;

// The platform's BOOL is a byte; here it is C++'s bool, which converts the same way.
using BOOL = bool;
inline constexpr BOOL YES = true;
inline constexpr BOOL NO = false;

// The null object pointer, for any class.
inline constexpr std::nullptr_t nil = nullptr;

inline constexpr NSInteger NSNotFound = std::numeric_limits<NSInteger>::max();

enum NSComparisonResult : NSInteger {
    NSOrderedAscending = -1,
    NSOrderedSame = 0,
    NSOrderedDescending = 1,
};
