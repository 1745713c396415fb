#pragma once

namespace CF {
// The deepest nesting of containers that property lists may have, read or written; the
// top-level object is at depth 0.
inline constexpr int kMaximumPropertyListDepth = 511;
} // namespace CF
