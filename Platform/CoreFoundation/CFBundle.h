#pragma once

// Bundles in the Mac layout: <Name>.app (or .prefPane, .bundle …) holding
// Contents/Info.plist, Contents/MacOS/<executable> and Contents/Resources/.

#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

using CFBundleRef = struct __CFBundle*;

#define kCFBundleInfoDictionaryVersionKey CFSTR("CFBundleInfoDictionaryVersion")
#define kCFBundleExecutableKey CFSTR("CFBundleExecutable")
#define kCFBundleIdentifierKey CFSTR("CFBundleIdentifier")
#define kCFBundleVersionKey CFSTR("CFBundleVersion")
#define kCFBundleNameKey CFSTR("CFBundleName")

CFTypeID CFBundleGetTypeID();
// The bundle of the running program: when the executable lies in <bundle>/Contents/MacOS/,
// that bundle; otherwise a bundle for the executable's folder, with no Info.plist and so
// no identifier. Not owned by the caller.
CFBundleRef CFBundleGetMainBundle();
// NULL when bundleURL names no folder.
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// The content of Contents/Info.plist, or an empty dictionary. Not owned by the caller.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
// Contents/Resources/[subDirName/]resourceName[.resourceType], when it exists.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
// Contents/MacOS/<CFBundleExecutable>, when it exists.
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
// Contents/MacOS/<executableName>, when it exists.
CFURLRef CFBundleCopyAuxiliaryExecutableURL(CFBundleRef bundle, CFStringRef executableName);
