#include "Carbon/Internal/FolderLocation.h"

#include "Carbon/Internal/PasswdHomes.h"

#include <System/DirectoryListing.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace Platform::Carbon {

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    // Stopping at one character keeps "/" intact, and an empty path stays empty.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// "" + "/etc" gives "/etc"; "/" stays "/".
std::string Below(const std::string& root, const char* path) {
    std::string joined = root + path;
    // Both parts are empty for the system domain's top-level folder on the real root, which is
    // "/".
    return joined.empty() ? "/" : WithoutTrailingSlashes(joined);
}

// Fills location for the user domain; types without a place below the home, the shared user-data
// folder among them, give fnfErr.
OSErr LocateUserFolder(OSType folderType, FolderLocation* location) {
    std::string home = UserHomePath();
    if (home.empty()) {
        return fnfErr;
    }
    // Below the home everything is the user's own.
    location->intermediateMode = 0700;
    location->finalMode = 0700;
    switch (folderType) {
    case kDomainTopLevelFolderType:
        location->path = home;
        return noErr;
    case kPreferencesFolderType:
        // A home of "/" is passed as empty, so the result is "/.config" and not "//.config".
        location->path = Below(home == "/" ? "" : home, "/.config");
        return noErr;
    case kApplicationSupportFolderType:
        location->path = Below(home == "/" ? "" : home, "/.local/share");
        return noErr;
    case kPreferencePanesFolderType:
        location->path = Below(home == "/" ? "" : home, "/.local/share/PreferencePanes");
        return noErr;
    case kTemporaryFolderType:
        // This sets the final mode and privacy fields itself, while the intermediate mode of 0700
        // set above stays in force.
        LocateTemporaryItems(location);
        return noErr;
    default:
        return fnfErr;
    }
}

// The machine's folders: the local domain for what is installed here, the system domain
// for what comes with the system.
OSErr LocateMachineFolder(FSVolumeRefNum domain, OSType folderType, FolderLocation* location) {
    const std::string root = PlatformRootPath();
    const bool local = domain == kLocalDomain;
    switch (folderType) {
    case kSharedUserDataFolderType:
        location->path = Below(root, "/home/Shared");
        // The exact mode has to be forced: under a umask of 022 a plain creation would leave
        // 01755, and other users could not write there.
        location->finalMode = 01777;
        location->forceFinalMode = true;
        return noErr;
    case kDomainTopLevelFolderType:
        location->path = Below(root, local ? "/usr/local" : "");
        return noErr;
    case kPreferencesFolderType:
        location->path = Below(root, local ? "/usr/local/etc" : "/etc");
        return noErr;
    case kApplicationSupportFolderType:
        location->path = Below(root, local ? "/usr/local/share" : "/usr/share");
        return noErr;
    case kPreferencePanesFolderType:
        location->path =
            Below(root, local ? "/usr/local/share/PreferencePanes" : "/usr/share/PreferencePanes");
        return noErr;
    case kTemporaryFolderType:
        location->path = Below(root, "/var/tmp");
        location->finalMode = 01777;
        location->forceFinalMode = true;
        return noErr;
    default:
        return fnfErr;
    }
}

} // namespace

void LocateTemporaryItems(FolderLocation* location) {
    const char* tmpdir = ::secure_getenv("TMPDIR");
    std::string base =
        tmpdir != nullptr && tmpdir[0] == '/' ? WithoutTrailingSlashes(tmpdir) : "/tmp";
    // A base that is not there yet becomes the user's own when the lookup makes it.
    struct stat st {};
    // Only ENOENT counts as not there yet; any other stat failure selects the per-user folder. The
    // mask 077 covers all group and other bits, so 0700 passes and 0755 does not.
    const bool own =
        ::stat(base.c_str(), &st) != 0
            ? errno == ENOENT
            : S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    location->path =
        own ? base : (base == "/" ? "" : base) + "/temporary-items-" + std::to_string(::geteuid());
    location->finalMode = 0700;
    location->forceFinalMode = !own;
    location->mustBePrivate = true;
    if (!own) {
        location->privateStandIn = location->path + "-";
    }
}

bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a link to a private folder is refused, as is a missing
    // path.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// The prefix must contain a slash, since it is split at the last one: "/tmp/temporary-items-1000-"
// becomes the folder "/tmp" and the name "temporary-items-1000-". For a prefix directly below the
// root the folder part is empty.
OSErr ReachPrivateStandIn(const std::string& prefix, bool create, std::string* path) {
    const std::string folder = prefix.substr(0, prefix.find_last_of('/'));
    const std::string name = prefix.substr(folder.size() + 1);
    // One made before (by this process or an earlier one) is found again, the first by
    // name: nobody else can make a folder that is the caller's.
    std::vector<std::string> found;
    if (const Platform::DirectoryListing listing{
            ::opendir(folder.empty() ? "/" : folder.c_str())}) {
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string candidate = entry->d_name;
            // mkdtemp replaces the six X's one for one, so a match is exactly six characters
            // longer than the name.
            if (candidate.size() == name.size() + 6 &&
                candidate.compare(0, name.size(), name) == 0 &&
                IsPrivateFolder(folder + "/" + candidate)) {
                found.push_back(folder + "/" + candidate);
            }
        }
    }
    // readdir gives entries in no particular order; taking the smallest name lets repeated lookups
    // agree when several folders qualify.
    if (!found.empty()) {
        *path = *std::min_element(found.begin(), found.end());
        return noErr;
    }
    if (!create) {
        return fnfErr;
    }
    std::string pattern = prefix + "XXXXXX";
    // mkdtemp writes the chosen name into the buffer and makes the folder with mode 0700, so a
    // later lookup's privacy check finds it again.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return errno == EACCES || errno == EPERM ? permErr : ioErr;
    }
    *path = pattern;
    return noErr;
}

std::string UserHomePath() {
    const char* home = ::secure_getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return WithoutTrailingSlashes(home);
    }
    // An empty passwd home passes through unchanged, and LocateUserFolder reports it as fnfErr.
    return WithoutTrailingSlashes(PasswdHomes::shared().home());
}

std::string PlatformRootPath() {
    const char* root = ::secure_getenv("PLATFORM_ROOT");
    if (root == nullptr || root[0] == '\0') {
        return {};
    }
    std::string path = root;
    // With the working folder "/work", the value "sandbox/" becomes "/work/sandbox". If getcwd
    // fails the path stays relative, and ReachFolder answers fnfErr for it.
    if (path[0] != '/') {
        std::vector<char> cwd(4096);
        if (::getcwd(cwd.data(), cwd.size()) != nullptr) {
            path = std::string(cwd.data()) + "/" + path;
        }
    }
    path = WithoutTrailingSlashes(path);
    // Empty stands for the real root because callers append paths that begin with a slash.
    return path == "/" ? std::string() : path;
}

// Domains outside the known ones are answered like the network domain, with nsvErr, whereas an
// unknown type in a known domain gives fnfErr.
OSErr LocateFolder(FSVolumeRefNum domain, OSType folderType, FolderLocation* location) {
    switch (domain) {
    case kUserDomain:
        return LocateUserFolder(folderType, location);
    case kOnSystemDisk:
    case kOnAppropriateDisk:
        // The shared user-data folder is the machine's; every other folder a process asks
        // for "on the appropriate disk" is its user's.
        if (folderType == kSharedUserDataFolderType) {
            return LocateMachineFolder(kLocalDomain, folderType, location);
        }
        return LocateUserFolder(folderType, location);
    case kLocalDomain:
    case kSystemDomain:
        return LocateMachineFolder(domain, folderType, location);
    case kNetworkDomain:
        return nsvErr;
    default:
        return nsvErr;
    }
}

} // namespace Platform::Carbon
