#pragma once

// The platform's consistency check: a broken invariant prints
//   <source>:<line>: failed assertion `<condition>'
// on standard error, flushes it and aborts. <source> is the file's path from the
// product tree's "Shared/" folder on, without its extension, so that the line reads
// the same whichever directory the tree was built in.

#include <string_view>

namespace Platform {

// The part of a compiler file path that the message shows: from the last folder named
// "Shared" on (the whole path when there is none), the extension cut off.
constexpr std::string_view AssertSourceName(std::string_view file) {
    if (file.starts_with("Shared/")) {
        // already relative to the tree
    } else if (std::string_view::size_type from = file.rfind("/Shared/");
               from != std::string_view::npos) {
        file.remove_prefix(from + 1);
    }
    std::string_view::size_type slash = file.rfind('/');
    std::string_view::size_type dot = file.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        file = file.substr(0, dot);
    }
    return file;
}

[[noreturn]] void AssertionFailed(std::string_view source, unsigned line, const char* condition);

} // namespace Platform

#define PLATFORM_ASSERT(condition)                                                                 \
    ((condition) ? static_cast<void>(0)                                                            \
                 : ::Platform::AssertionFailed(::Platform::AssertSourceName(__FILE__), __LINE__,    \
                                               #condition))
