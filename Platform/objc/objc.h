#pragma once

// The basic types of the platform's object runtime: an object reference (id) and a
// selector (SEL). BOOL, YES, NO and nil come with Foundation's scalar types.
//
// A selector is the name of a message, exactly as the platform writes it: "SliderChanged:",
// "checkRestartSheetDidEnd:returnCode:contextInfo:", "MaintainConnectionToDevice". Equal
// names give the same SEL, so selectors compare with ==. SELECTOR(name) is the platform's
// @selector(name).

#include "Foundation/NSObjCRuntime.h"

class NSObject;

// Any counted object. Strings and data are Core Foundation objects, not NSObjects, and
// are passed as NSString* and NSData*.
using id = NSObject*;

using SEL = const struct objc_selector*;

// The selector of that name, made on first use and kept for the process's life.
// Thread-safe.
SEL sel_registerName(const char* name);
// The selector's name; "<null selector>" for a null one.
const char* sel_getName(SEL selector);
// The number of arguments the selector's name says its method takes (one per colon).
unsigned sel_getArgumentCount(SEL selector);

#define SELECTOR(name) sel_registerName(#name)
