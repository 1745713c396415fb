/*
 * Wraps a Core Foundation bundle in an object and adds the lookup of localized strings. Most
 * methods pass a question to the CFBundle and turn the URL that comes back into an autoreleased
 * path. For a localized string, the call works out an ordered list of .lproj folders that exist
 * and hands it to StringsTables, which loads tables on demand and keeps them for the life of the
 * bundle object. That cache is the one state that changes after construction, and a mutex guards
 * it.
 */
#include "Foundation/NSBundle.h"

#include "Foundation/NSString.h"
#include "Internal/Bridging.h"
#include "Internal/FileContents.h"
#include "Internal/PreferredLanguages.h"
#include "Internal/StringsTableReader.h"

#include <CoreFoundation/CFURL.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>

using Platform::Foundation::autoreleased;
using Platform::Foundation::cf;
using Platform::Foundation::ns;

namespace {

// The path of a new URL, which is released; empty for no URL.
std::string takePath(CFURLRef url) {
    // Callers pass the result of a Copy function straight in, so its null result is handled here
    // and ownership of the URL ends here.
    if (url == nullptr) {
        return {};
    }
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    CFRelease(url);
    // The text is copied into a std::string before the Core Foundation string behind it is
    // released; the order matters.
    std::string text = Platform::Foundation::utf8(ns(path));
    CFRelease(path);
    return text;
}

// A new URL's path, autoreleased; nil for no URL. The URL is released.
NSString* autoreleasedPath(CFURLRef url) {
    if (url == nullptr) {
        return nullptr;
    }
    CFStringRef path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    CFRelease(url);
    // The Copy function gave this code one reference to the path; the autorelease pool takes it
    // over, so there is no CFRelease here.
    return autoreleased<NSString>(path);
}

// stat follows links, so a link to a folder counts as a folder. Any failure, such as a missing
// path, reads as no.
bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

// The bundle's strings tables, each read once, by localisation folder and table name.
class NSBundle::StringsTables {
public:
    explicit StringsTables(std::string resources) : fResources(std::move(resources)) {}

    // The text for key in the first of the localisations whose table has it.
    std::optional<std::u16string> find(const std::vector<std::string>& folders,
                                       const std::string& table, const std::u16string& key) {
        // Held for the whole search, including the reading of a table from disk, because tableIn
        // both reads and extends the map. Threads asking the same bundle wait for one another.
        std::lock_guard<std::mutex> lock(fMutex);
        for (const std::string& folder : folders) {
            const Platform::Foundation::StringsTable& entries = tableIn(folder, table);
            auto found = entries.find(key);
            if (found != entries.end()) {
                // Returns a copy of the text, which stays usable after the lock is gone. An empty
                // text counts as found, and later folders are not asked. The search falls back key
                // by key: one missing from the first table may still come from the second.
                return found->second;
            }
        }
        return std::nullopt;
    }

private:
    // folder "" is Resources itself.
    const Platform::Foundation::StringsTable& tableIn(const std::string& folder,
                                                      const std::string& table) {
        // Must be called with fMutex held. The returned reference stays good while other tables
        // are added, since a std::map does not move its elements.
        auto key = std::make_pair(folder, table);
        auto cached = fTables.find(key);
        if (cached != fTables.end()) {
            return cached->second;
        }
        // Folder "de" and table "Localizable" give /de.lproj/Localizable.strings below fResources;
        // the empty folder gives /Localizable.strings.
        std::string path =
            fResources + (folder.empty() ? "" : "/" + folder + ".lproj") + "/" + table + ".strings";
        Platform::Foundation::StringsTable entries;
        if (!fResources.empty()) {
            // A missing table is no table; only one that is there but malformed is said.
            if (auto bytes = Platform::Foundation::ReadRegularFile(path); !bytes.isError()) {
                auto read = Platform::Foundation::ReadStringsTable(*bytes);
                if (!read.isError()) {
                    entries = read.releaseValue();
                } else {
                    std::fprintf(stderr, "NSBundle: the strings table %s cannot be read: %s\n",
                                 path.c_str(), read.error().context().c_str());
                }
            }
        }
        // The result is stored even when it is empty, so a missing or malformed table is not tried
        // again and its message appears once per bundle object. A file added or changed later is
        // not noticed once its table has been looked up.
        return fTables.emplace(key, std::move(entries)).first->second;
    }

    const std::string fResources;
    std::mutex fMutex;
    std::map<std::pair<std::string, std::string>, Platform::Foundation::StringsTable> fTables;
};

// With owned true the object takes over the caller's reference to the bundle and gives it back in
// the destructor. The resources path is fixed here for the tables, so a bundle without one gets an
// empty path and empty tables.
NSBundle::NSBundle(CFBundleRef bundle, bool owned)
    : fBundle(bundle), fOwnsBundle(owned),
      fTables(
          std::make_unique<StringsTables>(takePath(CFBundleCopyResourcesDirectoryURL(bundle)))) {}

NSBundle::~NSBundle() {
    if (fOwnsBundle) {
        CFRelease(fBundle);
    }
}

NSBundle* NSBundle::mainBundle() {
    // CFBundleGetMainBundle gives no reference to the caller, hence owned is false. The static is
    // set up once, even when several threads come first together.
    static NSBundle* const sMain = new NSBundle(CFBundleGetMainBundle(), false);
    return sMain;
}

NSBundle* NSBundle::bundleWithPath(NSString* path) {
    Retained<NSBundle> bundle = initWithPath(path);
    // The reference held by the Retained is given up and left to the pool, so the caller gets an
    // object it does not own.
    return bundle ? static_cast<NSBundle*>(bundle.leak()->autorelease()) : nullptr;
}

Retained<NSBundle> NSBundle::initWithPath(NSString* path) {
    if (path == nullptr || path->length() == 0) {
        return nullptr;
    }
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, cf(path), kCFURLPOSIXPathStyle, true);
    // The bundle keeps what it needs of the URL, so the URL is released on both outcomes.
    // CFBundleCreate returns a reference of its own, which is why the object below is made with
    // owned true.
    CFBundleRef bundle = url == nullptr ? nullptr : CFBundleCreate(nullptr, url);
    if (url != nullptr) {
        CFRelease(url);
    }
    if (bundle == nullptr) {
        return nullptr;
    }
    return Retained<NSBundle>::adopt(new NSBundle(bundle, true));
}

NSString* NSBundle::bundlePath() const {
    return autoreleasedPath(CFBundleCopyBundleURL(fBundle));
}

NSString* NSBundle::resourcePath() const {
    return autoreleasedPath(CFBundleCopyResourcesDirectoryURL(fBundle));
}

NSString* NSBundle::executablePath() const {
    return autoreleasedPath(CFBundleCopyExecutableURL(fBundle));
}

NSString* NSBundle::bundleIdentifier() const {
    // A Get function: the string belongs to the bundle, so unlike the paths it is not
    // autoreleased.
    return ns(CFBundleGetIdentifier(fBundle));
}

CFDictionaryRef NSBundle::infoDictionary() const {
    return CFBundleGetInfoDictionary(fBundle);
}

CFTypeRef NSBundle::objectForInfoDictionaryKey(NSString* key) const {
    return key == nullptr ? nullptr : CFBundleGetValueForInfoDictionaryKey(fBundle, cf(key));
}

NSString* NSBundle::developmentLocalization() const {
    CFTypeRef region = objectForInfoDictionaryKey(ns(CFSTR("CFBundleDevelopmentRegion")));
    // The property list may hold any type under this key, so the type is checked before the cast;
    // an empty string counts as no region.
    if (region != nullptr && CFGetTypeID(region) == CFStringGetTypeID() &&
        CFStringGetLength(static_cast<CFStringRef>(region)) > 0) {
        return ns(static_cast<CFStringRef>(region));
    }
    return nullptr;
}

NSString* NSBundle::pathForResource_ofType(NSString* name, NSString* type) const {
    return pathForResource_ofType_inDirectory(name, type, nullptr);
}

NSString* NSBundle::pathForResource_ofType_inDirectory(NSString* name, NSString* type,
                                                       NSString* subpath) const {
    if (name == nullptr) {
        return nullptr;
    }
    return autoreleasedPath(CFBundleCopyResourceURL(fBundle, cf(name), cf(type), cf(subpath)));
}

NSString* NSBundle::pathForAuxiliaryExecutable(NSString* executableName) const {
    if (executableName == nullptr) {
        return nullptr;
    }
    return autoreleasedPath(CFBundleCopyAuxiliaryExecutableURL(fBundle, cf(executableName)));
}

NSString* NSBundle::localizedStringForKey_value_table(NSString* key, NSString* value,
                                                      NSString* table) const {
    if (key == nullptr) {
        return value != nullptr ? value : NSString::string();
    }
    std::string tableName = table != nullptr && table->length() > 0
                                ? Platform::Foundation::utf8(table)
                                : std::string("Localizable");
    // The user's languages, then the development region's, then no localisation at all;
    // only folders that exist take part.
    std::vector<std::string> languages = Platform::Foundation::PreferredLanguages();
    // With LANG=de_DE.UTF-8 alone and region "en", the languages are de_DE and en. If only
    // de.lproj and en.lproj exist, the folders become de, en and the empty name.
    NSString* region = developmentLocalization();
    languages.push_back(region != nullptr ? Platform::Foundation::utf8(region) : "en");
    std::string resources = takePath(CFBundleCopyResourcesDirectoryURL(fBundle));
    std::vector<std::string> folders;
    for (const std::string& language : languages) {
        for (std::string& folder : Platform::Foundation::LocalizationFolderNames(language)) {
            // The name becomes part of a path and may come from an environment variable, so one
            // with a slash is refused before the disk is asked. A folder reached through two
            // languages keeps its first, higher place. The tests read the name before it is moved
            // away.
            if (folder.find('/') == std::string::npos && folder != "." && folder != ".." &&
                isFolder(resources + "/" + folder + ".lproj") &&
                std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                folders.push_back(std::move(folder));
            }
        }
    }
    // The empty name stands for the resources folder itself and comes last, so a table outside the
    // .lproj folders is asked only after every language.
    folders.emplace_back();

    // length counts UTF-16 units, as the table keys do, so the buffer fits the range exactly and
    // the lookup compares unit by unit.
    std::u16string keyChars(key->length(), u'\0');
    key->getCharacters_range(reinterpret_cast<unichar*>(keyChars.data()),
                             NSMakeRange(0, keyChars.size()));
    if (std::optional<std::u16string> text = fTables->find(folders, tableName, keyChars)) {
        return autoreleased<NSString>(Platform::Foundation::makeString(*text));
    }
    // Here the caller's own object comes back, not a new string, and an empty value gives way to
    // the key.
    return value != nullptr && value->length() > 0 ? value : key;
}
