#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"

#include <Carbon/Carbon.h>
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFURLLockedResource.h>
#include <System/FileDescriptor.h>
#include <System/PathWalker.h>
#include <System/PlatformAssert.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The identifier, every folder path, the file's path and a URL's path each fit in this.
constexpr std::size_t kPathBufferSize = 1024;

// The folder of folderType in domain, made if missing, as a path.
OSStatus CopyFolderPath(FSVolumeRefNum domain, OSType folderType, char (&path)[kPathBufferSize]) {
    FSRef folder;
    OSStatus status = FSFindFolder(domain, folderType, kCreateFolder, &folder);
    if (status == noErr) {
        status = FSRefMakePath(&folder, reinterpret_cast<UInt8*>(path), sizeof(path));
    }
    return status;
}

// The identifier the file is named after: kCFPreferencesCurrentApplication stands for the
// main bundle's. NULL when there is none.
CFStringRef ResolvedApplicationID(CFStringRef applicationID) {
    if (applicationID == nullptr || !CFEqual(applicationID, kCFPreferencesCurrentApplication)) {
        return applicationID;
    }
    CFBundleRef mainBundle = CFBundleGetMainBundle();
    return mainBundle != nullptr ? CFBundleGetIdentifier(mainBundle) : nullptr;
}

// The shared file's URL: <shared user data>/<preferences below the home>/<identifier>.plist.
// Each user's preferences folder lies at the same place below that user's home, so every
// user, root included, arrives at the same file.
CFURLRef CFPreferences_CopySharedCFURLRef(CFStringRef applicationID) {
    OSStatus status = noErr;
    CFURLRef url = nullptr;
    char appName[kPathBufferSize];
    char sharedPath[kPathBufferSize];
    char prefsPath[kPathBufferSize];
    char homePath[kPathBufferSize];
    char filePath[kPathBufferSize];

    CFStringRef identifier = ResolvedApplicationID(applicationID);
    if (identifier == nullptr ||
        !CFStringGetCString(identifier, appName, sizeof(appName), kCFStringEncodingUTF8)) {
        status = coreFoundationUnknownErr;
    }
    if (status == noErr) {
        status = CopyFolderPath(kOnAppropriateDisk, kSharedUserDataFolderType, sharedPath);
    }
    if (status == noErr) {
        status = CopyFolderPath(kUserDomain, kPreferencesFolderType, prefsPath);
    }
    if (status == noErr) {
        status = CopyFolderPath(kUserDomain, kDomainTopLevelFolderType, homePath);
    }
    if (status == noErr) {
        // clang-format off
        PLATFORM_ASSERT( strlen( prefsPath ) > strlen( homePath ) );
        PLATFORM_ASSERT( strncmp( prefsPath, homePath, strlen( homePath ) ) == 0 );
        // clang-format on
        // What follows the home and its slash (a home of "/" already ends in it).
        const char* prefsBelowHome = prefsPath + strlen(homePath);
        if (*prefsBelowHome == '/') {
            ++prefsBelowHome;
        }
        int length = std::snprintf(filePath, sizeof(filePath), "%s/%s/%s.plist", sharedPath,
                                   prefsBelowHome, appName);
        // A path cut short would name some other file.
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof(filePath)) {
            status = coreFoundationUnknownErr;
        }
    }
    if (status == noErr) {
        url = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(filePath),
            static_cast<CFIndex>(strlen(filePath)), false);
        if (url == nullptr) {
            status = coreFoundationUnknownErr;
        }
    }
    PLATFORM_ASSERT((status == noErr) == (url != nullptr));
    return url;
}

// What every user may change: the folders above the file, world-writable and sticky as
// /tmp is (so nobody removes another's file), and the file itself, whoever made it first.
constexpr mode_t kSharedFolderMode = 01777;
constexpr mode_t kSharedFileMode = 0666;

// mkdir(path) with the parent reached under the link rule, so that a link that another
// user put in the shared folder cannot make root create folders elsewhere; a link in
// place of a folder counts as existing (EEXIST), and the write that follows refuses it.
// The folder gets kSharedFolderMode whatever the process's mask: the mask is the whole
// process's, and setting it here would let the caller's other threads make files that
// anyone may change. A set-group-ID bit the folder inherited stays.
Platform::ErrorOr<void> MakeSharedFolder(const char* path) {
    auto parent = Platform::PathWalker::openParent(path);
    if (parent.isError()) {
        const Platform::Error& failed = parent.error();
        return failed.code() == EISDIR ? Platform::Error::fromCode(EEXIST, failed.context())
                                       : failed;
    }
    const int folder = parent->folder.get();
    const char* name = parent->leaf.c_str();
    if (::mkdirat(folder, name, kSharedFolderMode) != 0) {
        return Platform::Error::fromErrno(std::string("mkdir ") + path);
    }
    Platform::FileDescriptor made(
        ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!made || ::fstat(made.get(), &info) != 0) {
        return Platform::Error::fromErrno(std::string("open ") + path);
    }
    // Replaced by someone else's between the two calls: not ours to change.
    if (info.st_uid != ::geteuid()) {
        return Platform::Error::fromCode(EEXIST, path);
    }
    if (::fchmod(made.get(), (info.st_mode & S_ISGID) | kSharedFolderMode) != 0) {
        return Platform::Error::fromErrno(std::string("fchmod ") + path);
    }
    return {};
}

// Makes every folder above the file at path. An existing folder is no error. 0 or the
// errno of the folder that could not be made.
OSStatus CreateParentFolders(char* path) {
    for (char* cursor = path + 1; *cursor != '\0'; ++cursor) {
        if (*cursor != '/') {
            continue;
        }
        *cursor = '\0';
        auto made = MakeSharedFolder(path);
        *cursor = '/';
        if (made.isError() && made.error().code() != EEXIST) {
            return made.error().code();
        }
    }
    return noErr;
}

// Makes the missing folders above url's file.
OSStatus CreateFoldersFor(CFURLRef url) {
    char path[kPathBufferSize];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path),
                                          sizeof(path))) {
        return coreFoundationUnknownErr;
    }
    return CreateParentFolders(path);
}

// Every writer of this library holds the file's lock while it writes, and every reader
// while it reads, so a file that does not parse is one that a program without the lock
// (an editor, an older version of this software) is writing this moment, or a broken
// one. Such a program tells nobody when it is done; give it this long once.
constexpr auto kUnlockedWriterGrace = std::chrono::milliseconds(50);

// The bytes parsed with the given mutability; NULL for no property list. A non-empty file
// that does not parse is read once more after the grace.
template <typename ReadBytes>
CFPropertyListRef ParseLookingTwice(ReadBytes read, CFOptionFlags mutability) {
    CFPropertyListRef propertyList = nullptr;
    for (int look = 0; look < 2 && propertyList == nullptr; ++look) {
        if (look > 0) {
            std::this_thread::sleep_for(kUnlockedWriterGrace);
        }
        CFRef<CFDataRef> data = read();
        if (!data) {
            return nullptr;
        }
        propertyList = CFPropertyListCreateFromXMLData(nullptr, data.get(), mutability, nullptr);
        if (CFDataGetLength(data.get()) == 0) {
            break;
        }
    }
    return propertyList;
}

// The file at url parsed with the given mutability, or NULL when it cannot be read or is
// no property list. A file whose lock another holder keeps past the bounded wait cannot
// be read: it counts as missing.
CFPropertyListRef CFProperty_CreateFromXMLFile(CFURLRef url, CFOptionFlags mutability) {
    return ParseLookingTwice(
        [url]() {
            CFDataRef resourceData = nullptr;
            SInt32 errorCode = 0;
            if (!CFURLCreateDataAndPropertiesFromResource(nullptr, url, &resourceData, nullptr,
                                                          nullptr, &errorCode)) {
                resourceData = nullptr;
            }
            return CFRef<CFDataRef>::adopt(resourceData);
        },
        mutability);
}

// The same, through the file this process holds for a change.
CFPropertyListRef CFProperty_CreateFromLockedFile(const CFURLLockedResource& file,
                                                  CFOptionFlags mutability) {
    return ParseLookingTwice(
        [&file]() {
            CFDataRef resourceData = nullptr;
            SInt32 errorCode = 0;
            if (!file.copyData(&resourceData, &errorCode)) {
                resourceData = nullptr;
            }
            return CFRef<CFDataRef>::adopt(resourceData);
        },
        mutability);
}

OSStatus CFProperty_SaveToLockedFile(CFPropertyListRef propertyList, CFURLLockedResource& file) {
    CFRef<CFDataRef> xmlData =
        CFRef<CFDataRef>::adopt(CFPropertyListCreateXMLData(nullptr, propertyList));
    if (!xmlData) {
        return coreFoundationUnknownErr;
    }
    SInt32 errorCode = 0;
    if (!file.writeData(xmlData.get(), &errorCode)) {
        return errorCode != 0 ? errorCode : kCFURLUnknownError;
    }
    return noErr;
}

// Writes propertyList to url as XML, making the missing folders and the file first.
OSStatus CFProperty_SaveToXMLFile(CFPropertyListRef propertyList, CFURLRef url) {
    if (OSStatus status = CreateFoldersFor(url); status != noErr) {
        return status;
    }
    CFURLLockedResource file(url, true, kSharedFileMode);
    if (file.status() != 0) {
        return file.status();
    }
    return CFProperty_SaveToLockedFile(propertyList, file);
}

bool IsDictionary(CFPropertyListRef propertyList) {
    return propertyList != nullptr && CFGetTypeID(propertyList) == CFDictionaryGetTypeID();
}

CFMutableDictionaryRef CreateEmptyDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

} // namespace

CFPropertyListRef CFPreferences_CopySharedAppValue(CFStringRef key, CFStringRef applicationID) {
    if (key == nullptr) {
        return nullptr;
    }
    CFRef<CFURLRef> url = CFRef<CFURLRef>::adopt(CFPreferences_CopySharedCFURLRef(applicationID));
    if (!url) {
        return nullptr;
    }
    CFRef<CFPropertyListRef> file = CFRef<CFPropertyListRef>::adopt(
        CFProperty_CreateFromXMLFile(url.get(), kCFPropertyListImmutable));
    CFPropertyListRef value = nullptr;
    if (IsDictionary(file.get())) {
        value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(file.get()), key);
        if (value != nullptr) {
            CFRetain(value);
        }
    }
    return value;
}

namespace {

// Reads the application's shared file, lets `change` alter its dictionary (an empty one for
// a file that holds none) and writes it back. The exclusive lock is held from the read to
// the write: no other writer's change can fall between them and be undone by this one,
// and no reader meets the file half-written.
template <typename Change>
bool ChangeSharedDictionary(CFStringRef applicationID, const Change& change) {
    CFRef<CFURLRef> url = CFRef<CFURLRef>::adopt(CFPreferences_CopySharedCFURLRef(applicationID));
    if (!url) {
        return false;
    }
    if (CreateFoldersFor(url.get()) != noErr) {
        return false;
    }
    CFURLLockedResource file(url.get(), true, kSharedFileMode);
    if (file.status() != 0) {
        return false;
    }
    CFRef<CFPropertyListRef> contents = CFRef<CFPropertyListRef>::adopt(
        CFProperty_CreateFromLockedFile(file, kCFPropertyListMutableContainers));
    if (!IsDictionary(contents.get())) {
        contents.reset(CreateEmptyDictionary());
        if (!contents) {
            return false;
        }
    }
    auto dictionary = static_cast<CFMutableDictionaryRef>(const_cast<void*>(contents.get()));
    change(dictionary);
    return CFProperty_SaveToLockedFile(dictionary, file) == noErr;
}

} // namespace

bool CFPreferences_SetSharedAppValue(CFStringRef key, CFPropertyListRef value,
                                     CFStringRef applicationID) {
    // A dictionary with no key could never be written; leave the file alone.
    if (key == nullptr) {
        return false;
    }
    return ChangeSharedDictionary(applicationID, [&](CFMutableDictionaryRef dictionary) {
        if (value == nullptr) {
            CFDictionaryRemoveValue(dictionary, key);
        } else {
            CFDictionarySetValue(dictionary, key, value);
        }
    });
}

bool CFPreferences_MergeSharedAppValues(CFDictionaryRef values, CFDictionaryRef valuesIfAbsent,
                                        CFStringRef applicationID) {
    return ChangeSharedDictionary(applicationID, [&](CFMutableDictionaryRef dictionary) {
        auto store = [](const void* key, const void* value, void* target) {
            CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(target), key, value);
        };
        // CFDictionaryAddValue leaves a key that is there alone.
        auto add = [](const void* key, const void* value, void* target) {
            CFDictionaryAddValue(static_cast<CFMutableDictionaryRef>(target), key, value);
        };
        if (values != nullptr) {
            CFDictionaryApplyFunction(values, store, dictionary);
        }
        if (valuesIfAbsent != nullptr) {
            CFDictionaryApplyFunction(valuesIfAbsent, add, dictionary);
        }
    });
}

CFMutableDictionaryRef CFPreferences_CopySharedPrefsDictionary(CFStringRef applicationID) {
    CFRef<CFURLRef> url = CFRef<CFURLRef>::adopt(CFPreferences_CopySharedCFURLRef(applicationID));
    if (!url) {
        return nullptr;
    }
    CFPropertyListRef file =
        CFProperty_CreateFromXMLFile(url.get(), kCFPropertyListMutableContainersAndLeaves);
    if (IsDictionary(file)) {
        return static_cast<CFMutableDictionaryRef>(const_cast<void*>(file));
    }
    if (file != nullptr) {
        CFRelease(file);
    }
    return CreateEmptyDictionary();
}

bool CFPreferences_SetSharedPrefsDictionary(CFDictionaryRef dictionary, CFStringRef applicationID) {
    CFRef<CFURLRef> url = CFRef<CFURLRef>::adopt(CFPreferences_CopySharedCFURLRef(applicationID));
    if (!url || dictionary == nullptr) {
        return false;
    }
    return CFProperty_SaveToXMLFile(dictionary, url.get()) == noErr;
}
