// PruneLoginItem: removes the Velto's login items, the XDG autostart entries whose
// program is one of the product's installed files (by the install manifest).
//
// Without arguments (run as root by the uninstaller's helper): the machine's entries in
// /etc/xdg/autostart (below $PLATFORM_ROOT when that is set, as for every machine-wide
// folder of the platform layers). With --user: the calling user's, in
// $XDG_CONFIG_HOME/autostart or ~/.config/autostart. An entry that starts anything else is
// left alone. Prints one line per entry removed, or that there was none; exits 0, or 1 when
// a removal failed, 2 for a wrong argument.

#include <dirent.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Uninstaller/InstallManifest/InstallManifest.h"

namespace {

std::string Environment(const char* name) {
    // A privileged start takes nothing from the environment.
    if (::getauxval(AT_SECURE) != 0) {
        return {};
    }
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string MachineFolder() {
    return Environment("PLATFORM_ROOT") + "/etc/xdg/autostart";
}

std::string UserFolder() {
    std::string config = Environment("XDG_CONFIG_HOME");
    if (!config.empty() && config.front() == '/') {
        return config + "/autostart";
    }
    std::string home = Environment("HOME");
    if (home.empty()) {
        if (const passwd* entry = ::getpwuid(::getuid())) {
            home = entry->pw_dir;
        }
    }
    return home + "/.config/autostart";
}

// The program an entry starts: the first word of Exec= in its [Desktop Entry] group.
std::optional<std::string> ProgramOf(const std::string& entryPath) {
    std::ifstream entry(entryPath);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(entry, line)) {
        if (!line.empty() && line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.rfind("Exec", 0) != 0) {
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos || line.find_first_not_of(" \t", 4) != equals) {
            continue;
        }
        size_t start = line.find_first_not_of(" \t", equals + 1);
        std::string value = start == std::string::npos ? std::string() : line.substr(start);
        if (!value.empty() && value.front() == '"') {
            size_t close = value.find('"', 1);
            return value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        }
        return value.substr(0, value.find_first_of(" \t"));
    }
    return std::nullopt;
}

std::vector<std::string> DesktopEntries(const std::string& folder) {
    std::vector<std::string> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return entries;
    }
    while (dirent* item = ::readdir(dir)) {
        std::string name = item->d_name;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) {
            entries.push_back(folder + "/" + name);
        }
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    return entries;
}

int Prune(const std::string& folder, const std::set<std::string>& programs) {
    int removed = 0;
    int failed = 0;
    for (const std::string& entry : DesktopEntries(folder)) {
        std::optional<std::string> program = ProgramOf(entry);
        if (!program || programs.count(*program) == 0) {
            continue;
        }
        if (::unlink(entry.c_str()) == 0) {
            std::printf("PruneLoginItem: removed the login item %s (it started %s)\n",
                        entry.c_str(), program->c_str());
            ++removed;
        } else {
            std::printf("PruneLoginItem: could not remove %s: %s\n", entry.c_str(),
                        std::strerror(errno));
            ++failed;
        }
    }
    if (removed == 0 && failed == 0) {
        std::printf("PruneLoginItem: no login items of the Velto software in %s\n", folder.c_str());
    }
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    bool user = argc == 2 && std::strcmp(argv[1], "--user") == 0;
    if (argc > 2 || (argc == 2 && !user)) {
        std::fprintf(stderr, "usage: PruneLoginItem [--user]\n");
        return 2;
    }
    std::string problem;
    std::string folder = Velto::InstallManifest::folderOfRunningBundle();
    std::optional<Velto::InstallManifest> manifest = Velto::InstallManifest::find(folder, problem);
    if (!manifest) {
        if (!problem.empty()) {
            std::printf("PruneLoginItem: install manifest refused: %s\n", problem.c_str());
            return 1;
        }
        std::printf("PruneLoginItem: no install manifest in %s: no login items to remove\n",
                    folder.c_str());
        return 0;
    }
    std::set<std::string> programs;
    for (const Velto::ManifestFile& file : manifest->files()) {
        programs.insert(file.path);
    }
    return Prune(user ? UserFolder() : MachineFolder(), programs);
}
