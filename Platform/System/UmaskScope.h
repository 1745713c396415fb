#pragma once

// Sets the process's file-creation mask for the span of a scope and puts the old one
// back when the scope ends, on every path out of it.

#include <sys/stat.h>

namespace Platform {

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : fOldMask(::umask(mask)) {}
    ~UmaskScope() { ::umask(fOldMask); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

    mode_t oldMask() const { return fOldMask; }

private:
    mode_t fOldMask;
};

} // namespace Platform
