#pragma once

// Bundles: a program's, a pane's or any folder of the Mac layout (Contents/Info.plist,
// Contents/MacOS/, Contents/Resources/), over the Core Foundation bundle. Paths come back
// autoreleased, nil for what is not there.
//
// Localized strings come from the platform's .strings files ("key" = "value"; with
// comments and escapes, UTF-8 or UTF-16 with a byte-order mark) in
// Contents/Resources/<language>.lproj/<table>.strings. The languages asked, in order: the
// user's (LANGUAGE, then the first set of LC_ALL, LC_MESSAGES and LANG; "de_DE.UTF-8" is
// looked for as de_DE, de-DE, de and German), then the bundle's development region
// (CFBundleDevelopmentRegion, else en), then the table outside any .lproj folder. Each
// table is read once per bundle; a table that cannot be read counts as empty, with one
// line on standard error.

#include "Foundation/NSObject.h"
#include "Foundation/Retained.h"

#include <CoreFoundation/CFBundle.h>

#include <memory>

class NSString;

class NSBundle : public NSObject {
public:
    // The running program's bundle; it lives as long as the program (not owned).
    static NSBundle* mainBundle();
    // Autoreleased; nil when the path names no folder.
    static NSBundle* bundleWithPath(NSString* path);
    // The caller owns it.
    static Retained<NSBundle> initWithPath(NSString* path);

    NSString* bundlePath() const;
    NSString* resourcePath() const;
    NSString* executablePath() const;
    NSString* bundleIdentifier() const;
    // Contents/Info.plist, or an empty dictionary; belongs to the bundle.
    CFDictionaryRef infoDictionary() const;
    // A value of the info dictionary (not owned), or NULL.
    CFTypeRef objectForInfoDictionaryKey(NSString* key) const;
    NSString* developmentLocalization() const;

    // Contents/Resources/name.type, also found in the development language's .lproj
    // folders; a nil or empty type looks for the name as it is.
    NSString* pathForResource_ofType(NSString* name, NSString* type) const;
    NSString* pathForResource_ofType_inDirectory(NSString* name, NSString* type,
                                                 NSString* subpath) const;
    // Contents/MacOS/name, when it exists.
    NSString* pathForAuxiliaryExecutable(NSString* executableName) const;

    // The text for key in table (nil or empty: "Localizable"), in the first language
    // whose table has it; otherwise value when it is neither nil nor empty, otherwise key
    // (an empty string for a nil key).
    NSString* localizedStringForKey_value_table(NSString* key, NSString* value,
                                                NSString* table) const;

    // The Core Foundation bundle below (not owned).
    CFBundleRef CFBundle() const { return fBundle; }

protected:
    ~NSBundle() override;

private:
    class StringsTables;

    NSBundle(CFBundleRef bundle, bool owned);

    CFBundleRef fBundle;
    const bool fOwnsBundle;
    std::unique_ptr<StringsTables> fTables;
};
