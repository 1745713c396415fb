/*
 * Ends the process on a broken invariant; the source length is passed as a precision because a
 * string_view need not be null-terminated.
 */
#include "System/PlatformAssert.h"

#include <cstdio>
#include <cstdlib>

namespace Platform {

void AssertionFailed(std::string_view source, unsigned line, const char* condition) {
    std::fprintf(stderr, "%.*s:%u: failed assertion `%s'\n", static_cast<int>(source.size()),
                 source.data(), line, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace Platform
