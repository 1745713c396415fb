#pragma once

// Result codes of the system that belong to no single manager.

#include <System/MacTypes.h>

enum : OSStatus {
    // A Core Foundation object could not be created or converted.
    coreFoundationUnknownErr = -4960,
};
