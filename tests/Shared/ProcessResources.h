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
    // Shared mappings (a data queue is one); all mappings are compared too, except under a
    // sanitizer, whose allocator maps memory of its own as it goes.
    size_t sharedMappings = 0;
    size_t mappings = 0;
    size_t portNames = 0;

    static ProcessResources Now() {
        ProcessResources now;
        now.threads = EntriesIn("/proc/self/task");
        now.descriptors = EntriesIn("/proc/self/fd");
        CountMappings(now);
        now.portNames = PlatformMachLivePortNameCount();
        return now;
    }

    bool operator==(const ProcessResources& other) const {
        return threads == other.threads && descriptors == other.descriptors &&
               sharedMappings == other.sharedMappings && portNames == other.portNames &&
               (kSanitized || mappings == other.mappings);
    }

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
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    static constexpr bool kSanitized = true;
#else
    static constexpr bool kSanitized = false;
#endif
#else
    static constexpr bool kSanitized = false;
#endif

    // Each line of /proc/self/maps is one mapping; its second field holds the rights,
    // whose fourth letter is 's' for a shared one.
    static void CountMappings(ProcessResources& now) {
        std::ifstream in("/proc/self/maps");
        for (std::string line; std::getline(in, line);) {
            ++now.mappings;
            std::string::size_type rights = line.find(' ');
            if (rights != std::string::npos && rights + 4 < line.size() &&
                line[rights + 4] == 's') {
                ++now.sharedMappings;
            }
        }
    }
};

inline std::ostream& operator<<(std::ostream& out, const ProcessResources& r) {
    return out << "{threads " << r.threads << ", descriptors " << r.descriptors << ", mappings "
               << r.mappings << " (shared " << r.sharedMappings << "), port names " << r.portNames
               << "}";
}
