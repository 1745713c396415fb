/*
 * Decides whether up to three requested paths may run as root. Each path is resolved first, then
 * matched against its fixed place inside the bundle, then examined together with the folders above
 * it. The script comes first and settles the bundle that the tools must share. The first refusal
 * ends the check, and what the caller gets back are the resolved paths, not the requested ones.
 */
#include "Uninstaller/UninstallerHelper/TrustedBundlePaths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace {

constexpr const char* kBundleName = "Uninstaller.app";
constexpr const char* kCommandInBundle = "/Contents/Resources/uninstall.ss";
constexpr const char* kPruneMIDIInBundle = "/Contents/MacOS/PruneMIDI";
constexpr const char* kPruneLoginItemInBundle = "/Contents/MacOS/PruneLoginItem";

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Only root can change it: owned by root, writable by no one else.
bool RootsAlone(const struct stat& sb) {
    return sb.st_uid == 0 && (sb.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The reason why path (resolved, absolute) may not run as root, or empty.
std::string WhyNotTrusted(const std::string& path) {
    struct stat sb {};
    if (::lstat(path.c_str(), &sb) != 0) {
        return "it cannot be examined";
    }
    // lstat does not follow links, so a symbolic link at this path fails the test. A second hard
    // link would be another name for the same file, perhaps in a folder that is not examined here.
    if (!S_ISREG(sb.st_mode) || sb.st_nlink != 1) {
        return "it is not a regular file with one link";
    }
    if (!RootsAlone(sb)) {
        return "it is not owned by root and writable by root alone";
    }
    // Every folder from the file up to "/" (path is absolute): a folder that another user
    // could write would let that user swap the file.
    for (std::string::size_type end = path.rfind('/'); end != std::string::npos;
         end = end == 0 ? std::string::npos : path.rfind('/', end - 1)) {
        // For "/a/b" end is 2 and then 0, so "/a" and "/" are examined; after 0 the loop ends.
        const std::string folder = end == 0 ? std::string("/") : path.substr(0, end);
        if (::lstat(folder.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || !RootsAlone(sb)) {
            return "the folder " + folder + " is not owned by root and writable by root alone";
        }
    }
    return {};
}

// Empty for a relative path, whose meaning would hang on the current folder, and for one that
// realpath cannot resolve.
std::string Resolved(const std::string& path) {
    char resolved[PATH_MAX];
    return path.empty() || path[0] != '/' || ::realpath(path.c_str(), resolved) == nullptr
               ? std::string()
               : std::string(resolved);
}

// The bundle folder (…/Uninstaller.app) when path is that bundle's file `inBundle`.
std::string BundleOf(const std::string& path, const std::string& inBundle) {
    // The leading slash makes the folder name match whole: "/x/MyUninstaller.app" does not pass
    // for the bundle.
    const std::string tail = std::string("/") + kBundleName + inBundle;
    if (!EndsWith(path, tail)) {
        return {};
    }
    return path.substr(0, path.size() - inBundle.size());
}

// bundle is input and output: still empty for the first path, which sets it, and compared for the
// later ones. A refusal leaves bundle and resolvedPath as they were.
bool CheckOne(const char* key, const std::string& requested, const char* inBundle,
              std::string* bundle, std::string* resolvedPath, std::string* log) {
    std::string resolved = Resolved(requested);
    std::string why;
    std::string itsBundle = resolved.empty() ? std::string() : BundleOf(resolved, inBundle);
    if (resolved.empty()) {
        why = "it does not exist";
    } else if (itsBundle.empty()) {
        why = std::string("it is not ") + kBundleName + inBundle;
    } else if (!bundle->empty() && itsBundle != *bundle) {
        why = "it belongs to another bundle than the uninstall script";
    } else {
        why = WhyNotTrusted(resolved);
    }
    if (!why.empty()) {
        *log += std::string("UninstallerHelper: refusing to run ") + key + " \"" + requested +
                "\" as root: " + why + "\n";
        return false;
    }
    *bundle = itsBundle;
    *resolvedPath = resolved;
    return true;
}

} // namespace

bool CheckTrustedBundlePaths(const std::string& commandPath, const std::string& pruneMIDI,
                             const std::string& pruneLoginItem, TrustedBundlePaths* trusted,
                             std::string* log) {
    std::string bundle;
    bool ok =
        CheckOne("CommandPath", commandPath, kCommandInBundle, &bundle, &trusted->commandPath, log);
    // A tool the request leaves out is skipped and its trusted path stays empty. After a refusal
    // trusted may already hold paths accepted earlier, so the return value decides.
    if (ok && !pruneMIDI.empty()) {
        ok = CheckOne("PruneMIDI", pruneMIDI, kPruneMIDIInBundle, &bundle, &trusted->pruneMIDIPath,
                      log);
    }
    if (ok && !pruneLoginItem.empty()) {
        ok = CheckOne("PruneLoginItem", pruneLoginItem, kPruneLoginItemInBundle, &bundle,
                      &trusted->pruneLoginItemPath, log);
    }
    return ok;
}
