#pragma once

// The Carbon stand-in's umbrella header.

#include <Carbon/Files.h>
#include <Carbon/Folders.h>
#include <Carbon/MacErrors.h>
#include <Carbon/MacMemory.h>
#include <Carbon/Timing.h>
