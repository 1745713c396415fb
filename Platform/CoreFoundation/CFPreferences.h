#pragma once

// Preference application identifiers.

#include <CoreFoundation/CFString.h>

// Stands for the identifier of the running program's main bundle.
#define kCFPreferencesCurrentApplication CFSTR("kCFPreferencesCurrentApplication")
