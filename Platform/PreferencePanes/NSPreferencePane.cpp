/*
 * Builds a pane around a retained bundle and, on the first successful loadMainView, turns the
 * interface file named in Info.plist into live views. A failed step returns null before anything
 * is stored, so a later call starts over. The pane owns the loaded file and deletes it in its
 * destructor, whereas fMainView is a plain pointer that owns nothing.
 */
#include "PreferencePanes/NSPreferencePane.h"

#include "AppKit/Internal/InterfaceFile.h"
#include "AppKit/Internal/QtStrings.h"
#include "Foundation/NSAutoreleasePool.h"
#include "Foundation/NSBundle.h"
#include "Foundation/NSString.h"

#include <CoreFoundation/CFString.h>

#include <cstdio>

NSPreferencePane::NSPreferencePane(NSBundle* bundle) : fBundle(bundle) {
    if (fBundle != nullptr) {
        fBundle->retain();
    }
}

NSPreferencePane::~NSPreferencePane() {
    // The pane's views go with it.
    delete fInterfaceFile;
    if (fBundle != nullptr) {
        fBundle->release();
    }
}

Retained<NSPreferencePane> NSPreferencePane::initWithBundle(NSBundle* bundle) {
    if (bundle == nullptr) {
        return nullptr;
    }
    return Retained<NSPreferencePane>::adopt(new NSPreferencePane(bundle));
}

NSView* NSPreferencePane::loadMainView() {
    if (fMainView != nullptr) {
        return fMainView;
    }
    if (fBundle == nullptr) {
        return nullptr;
    }
    // The bundle hands out autoreleased paths.
    NSAutoreleasePool pool;
    CFTypeRef name = fBundle->objectForInfoDictionaryKey((NSString*)CFSTR("NSMainNibFile"));
    // Info.plist values can be of other types, so a number here is reported like a missing key
    // instead of being cast to a string.
    if (name == nullptr || CFGetTypeID(name) != CFStringGetTypeID()) {
        std::fprintf(stderr, "NSPreferencePane: the bundle %s names no NSMainNibFile\n",
                     qPrintable(Platform::AppKit::ToQString(fBundle->bundlePath())));
        return nullptr;
    }
    NSString* path = fBundle->pathForResource_ofType((NSString*)name, (NSString*)CFSTR("ui"));
    if (path == nullptr) {
        std::fprintf(stderr, "NSPreferencePane: the bundle %s has no interface file %s.ui\n",
                     qPrintable(Platform::AppKit::ToQString(fBundle->bundlePath())),
                     qPrintable(Platform::AppKit::ToQString(static_cast<CFStringRef>(name))));
        return nullptr;
    }
    Platform::AppKit::InterfaceFile::Reports reports;
    std::unique_ptr<Platform::AppKit::InterfaceFile> file = Platform::AppKit::InterfaceFile::load(
        Platform::AppKit::ToQString(path), this, false, &reports);
    // Printed before the null check so that the reports of a failed load come out too.
    Platform::AppKit::InterfaceFile::printReports(reports);
    if (!file) {
        return nullptr;
    }
    fInterfaceFile = file.release();
    // Set before awake and mainViewDidLoad, so that code run by either already gets the view from
    // mainView().
    setMainView(fInterfaceFile->topLevelView());
    fInterfaceFile->awake();
    mainViewDidLoad();
    return fMainView;
}

void NSPreferencePane::setMainView(NSView* view) {
    fMainView = view;
}

OBJC_IMPLEMENTATION(NSPreferencePane, NSObject) {}
