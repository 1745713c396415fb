#pragma once

#include "AppKit/AppKit.h"
#include "PreferencePanes/NSPreferencePane.h"
