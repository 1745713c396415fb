#pragma once

// What a process holds that a connection, a listener thread or a device entry could leak:
// threads, descriptors, memory mappings and Mach port names.

#include <Mach/mach.h>

#include <dirent.h>

#include <cstddef>
#include <fstream>
#include <ostream>
#include <string>

struct ProcessResources {
    size_t threads = 0;
    size_t descriptors = 0;
    size_t mappings = 0;
    size_t portNames = 0;

    static ProcessResources Now() {
        ProcessResources now;
        now.threads = EntriesIn("/proc/self/task");
        now.descriptors = EntriesIn("/proc/self/fd");
        now.mappings = LinesIn("/proc/self/maps");
        now.portNames = PlatformMachLivePortNameCount();
        return now;
    }

    bool operator==(const ProcessResources&) const = default;

private:
    static size_t EntriesIn(const char* path) {
        size_t count = 0;
        if (DIR* dir = opendir(path)) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.') {
                    ++count;
                }
            }
            closedir(dir);
        }
        return count;
    }
    static size_t LinesIn(const char* path) {
        std::ifstream in(path);
        size_t count = 0;
        for (std::string line; std::getline(in, line);) {
            ++count;
        }
        return count;
    }
};

inline std::ostream& operator<<(std::ostream& out, const ProcessResources& r) {
    return out << "{threads " << r.threads << ", descriptors " << r.descriptors << ", mappings "
               << r.mappings << ", port names " << r.portNames << "}";
}
