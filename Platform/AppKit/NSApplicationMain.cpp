/*
 * Starts a program from its main interface file: finds the path through the bundle, loads the
 * file, wakes its objects, shows the first window and runs the main loop. Each step needs the one
 * before it, and a missing path or failed load ends with status 1 before any window is shown.
 */
#include "AppKit/NSApplication.h"

#include "AppKit/Internal/InterfaceFile.h"
#include "AppKit/Internal/MainLoop.h"
#include "AppKit/Internal/QtStrings.h"
#include "AppKit/NSWindow.h"
#include "Foundation/NSAutoreleasePool.h"

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFURL.h>

#include <QString>

#include <cstdio>

namespace {

// Contents/Resources/<NSMainNibFile>.ui of the main bundle, or empty.
QString MainInterfacePath() {
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFTypeRef name =
        bundle ? CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("NSMainNibFile")) : nullptr;
    // A property list value can be of another type, such as a number, so the type is checked
    // before the casts to a string below.
    if (name == nullptr || CFGetTypeID(name) != CFStringGetTypeID()) {
        std::fprintf(stderr, "NSApplicationMain: the main bundle's Info.plist names no "
                             "NSMainNibFile\n");
        return {};
    }
    CFURLRef url =
        CFBundleCopyResourceURL(bundle, static_cast<CFStringRef>(name), CFSTR("ui"), nullptr);
    if (url == nullptr) {
        std::fprintf(stderr, "NSApplicationMain: no interface file %s.ui in the main bundle\n",
                     qPrintable(Platform::AppKit::ToQString(static_cast<CFStringRef>(name))));
        return {};
    }
    char path[4096];
    bool ok =
        CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path);
    // The URL came from a Copy function and is released here; the name came from a Get function
    // and is not ours to release.
    CFRelease(url);
    return ok ? QString::fromUtf8(path) : QString();
}

} // namespace

int NSApplicationMain(int argc, const char* argv[]) {
    NSAutoreleasePool pool;
    // This must come before sharedApplication, which would install the loop without the program's
    // arguments.
    Platform::AppKit::MainLoop::install(argc, argv);
    NSApplication* app = NSApplication::sharedApplication();
    QString path = MainInterfacePath();
    if (path.isEmpty()) {
        return 1;
    }
    Platform::AppKit::InterfaceFile::Reports reports;
    std::unique_ptr<Platform::AppKit::InterfaceFile> file =
        Platform::AppKit::InterfaceFile::load(path, app, true, &reports);
    // Reports are printed before the result is checked, so that a failed load is explained too.
    Platform::AppKit::InterfaceFile::printReports(reports);
    if (!file) {
        return 1;
    }
    {
        // What the awake handlers autorelease is freed before the main loop starts; the outer pool
        // lasts until the program ends.
        NSAutoreleasePool awakePool;
        file->awake();
    }
    // A file may keep its first window hidden until the program shows it.
    QVariant visible = file->topLevel()->property("visibleAtLaunch");
    // Only a property that is set and false keeps the window hidden; an unset one shows it.
    if (!visible.isValid() || visible.toBool()) {
        file->firstWindow()->makeKeyAndOrderFront(nullptr);
    }
    app->run();
    return 0;
}
