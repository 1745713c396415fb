#pragma once

// What a process holds that a connection, a listener thread or a device entry could leak:
// threads, descriptors, memory mappings and Mach port names.

#include <Mach/mach.h>

#include <dirent.h>

#include <cstddef>
#include <fstream>
#include <ostream>
#include <sstream>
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
        now.threads = LiveThreads();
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
    // A thread that has been joined may still be listed for a moment: the kernel wakes the
    // joiner while the thread is on its way out. Such a thread already has PF_EXITING in
    // the flags of its stat line (the ninth field), so it is not counted.
    static size_t LiveThreads() {
        constexpr unsigned long kExiting = 0x4;
        size_t count = 0;
        if (DIR* dir = opendir("/proc/self/task")) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] == '.') {
                    continue;
                }
                std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/stat");
                std::string line;
                std::getline(in, line);
                const std::string::size_type name = line.rfind(')');
                std::istringstream fields(name == std::string::npos ? "" : line.substr(name + 1));
                std::string skipped;
                unsigned long flags = 0;
                for (int field = 3; field < 9 && fields >> skipped; ++field) {
                }
                if (fields >> flags && (flags & kExiting) == 0) {
                    ++count;
                }
            }
            closedir(dir);
        }
        return count;
    }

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
