// PruneMIDI: removes the Velto's MIDI device entries.
//
// Linux keeps no MIDI device database, so what there is to remove is the MIDI description
// files (MIDI name documents, *.midnam) that the install placed; the uninstall script
// leaves them for this tool. Run as root without arguments for the machine's; with
// --user for the calling user's, who has none on Linux. Prints what it did; exits 0 also
// when there is nothing to remove, 1 when a removal failed, 2 for a wrong argument.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Uninstaller/InstallManifest/InstallManifest.h"

namespace {

bool IsMidiDescription(const std::string& path) {
    static const std::string kExtension = ".midnam";
    return path.size() > kExtension.size() &&
           path.compare(path.size() - kExtension.size(), kExtension.size(), kExtension) == 0;
}

int PruneMachine() {
    std::string problem;
    std::string folder = Velto::InstallManifest::folderOfRunningBundle();
    std::optional<Velto::InstallManifest> manifest = Velto::InstallManifest::find(folder, problem);
    if (!manifest) {
        if (!problem.empty()) {
            std::printf("PruneMIDI: install manifest refused: %s\n", problem.c_str());
            return 1;
        }
        std::printf("PruneMIDI: no install manifest in %s: no MIDI device entries to remove\n",
                    folder.c_str());
        return 0;
    }
    int listed = 0;
    int removed = 0;
    int failed = 0;
    for (const Velto::ManifestFile& file : manifest->files()) {
        if (!IsMidiDescription(file.path)) {
            continue;
        }
        ++listed;
        struct stat st {};
        if (::lstat(file.path.c_str(), &st) != 0) {
            continue;
        }
        if (::unlink(file.path.c_str()) == 0) {
            std::printf("PruneMIDI: removed the MIDI description %s\n", file.path.c_str());
            ++removed;
        } else {
            std::printf("PruneMIDI: could not remove %s: %s\n", file.path.c_str(),
                        std::strerror(errno));
            ++failed;
        }
    }
    if (listed == 0) {
        std::printf("PruneMIDI: no MIDI device entries to remove (Linux keeps no MIDI device "
                    "database, and the install placed no MIDI description files)\n");
    } else if (removed == 0 && failed == 0) {
        std::printf("PruneMIDI: the MIDI description files are already gone\n");
    }
    return failed == 0 ? 0 : 1;
}

int PruneUser() {
    std::printf("PruneMIDI: no MIDI device entries of yours to remove (Linux keeps no per-user "
                "MIDI device database)\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        return PruneMachine();
    }
    if (argc == 2 && std::strcmp(argv[1], "--user") == 0) {
        return PruneUser();
    }
    std::fprintf(stderr, "usage: PruneMIDI [--user]\n");
    return 2;
}
