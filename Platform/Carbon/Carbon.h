#pragma once

// The Carbon stand-in's umbrella header.

#include <Carbon/MacMemory.h>
