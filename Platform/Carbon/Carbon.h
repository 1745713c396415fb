#pragma once

// The Carbon stand-in's umbrella header.

#include <Carbon/AppleEvents.h>
#include <Carbon/CarbonEvents.h>
#include <Carbon/Files.h>
#include <Carbon/Folders.h>
#include <Carbon/MacErrors.h>
#include <Carbon/MacMemory.h>
#include <Carbon/Processes.h>
#include <Carbon/Timing.h>
