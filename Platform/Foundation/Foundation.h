#pragma once

#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/NSObject.h"
#include "Foundation/Retained.h"
