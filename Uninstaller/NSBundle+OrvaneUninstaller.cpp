/*
 * Forwards the lookup with nil for the fallback value and table.
 */
#include "Uninstaller/NSBundle+OrvaneUninstaller.h"

NSString* localizedStringForKey(NSBundle* bundle, NSString* key) {
    return bundle->localizedStringForKey_value_table(key, nil, nil);
}
