#pragma once

#include "Foundation/NSArray.h"
#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/NSBundle.h"
#include "Foundation/NSData.h"
#include "Foundation/NSFileHandle.h"
#include "Foundation/NSObjCRuntime.h"
#include "Foundation/NSObject.h"
#include "Foundation/NSPipe.h"
#include "Foundation/NSRange.h"
#include "Foundation/NSString.h"
#include "Foundation/NSTask.h"
#include "Foundation/Retained.h"
