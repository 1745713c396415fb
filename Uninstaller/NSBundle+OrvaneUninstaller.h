#pragma once

// The uninstaller's extension of NSBundle: its localized texts by key alone. C++ has no
// categories, so the method is a free function that takes the bundle it would be sent to.

#include <Foundation/Foundation.h>

// The entry for key in the bundle's default strings table ("Localizable"), or the key
// itself when there is none. The caller does not own the result.
NSString* localizedStringForKey(NSBundle* bundle, NSString* key);
