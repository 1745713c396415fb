#pragma once

// A folder that only root can change, from "/" down: a tmpfs (root-owned, 0755) mounted on
// a fresh folder below /run, as the uninstall helper requires of what it runs as root.
// Made in the test's private mount namespace (AuthorizationWorld enters one), so nobody
// outside sees it; unmounted and removed at the end.

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace TestSupport {

class RootOnlyFolder {
public:
    // Empty when the folder is there, else why not.
    std::string make() {
        struct stat run {};
        if (::stat("/run", &run) != 0 || run.st_uid != 0 || (run.st_mode & 022) != 0) {
            return "/run is not a folder that only root can change";
        }
        char pattern[] = "/run/velto-uninstall-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return "cannot make a folder below /run";
        }
        fPath = pattern;
        if (::mount("velto-uninstall", fPath.c_str(), "tmpfs", 0, "mode=0755") != 0) {
            return "cannot mount a tmpfs";
        }
        fMounted = true;
        return {};
    }

    ~RootOnlyFolder() {
        if (fMounted) {
            ::umount2(fPath.c_str(), MNT_DETACH);
        }
        if (!fPath.empty()) {
            ::rmdir(fPath.c_str());
        }
    }

    const std::string& path() const { return fPath; }

private:
    std::string fPath;
    bool fMounted = false;
};

} // namespace TestSupport
