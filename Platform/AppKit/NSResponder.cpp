/*
 * Gives NSResponder its out-of-line destructor and its runtime class, derived from NSObject.
 */
#include "AppKit/NSResponder.h"

NSResponder::~NSResponder() = default;

OBJC_IMPLEMENTATION(NSResponder, NSObject) {}
