#pragma once

// umockdev's uevents and emulated nodes work only in a process that runs under its
// preload: a test or benchmark that builds a test bed starts itself again under it at
// the top of main() (the programs it then starts inherit it).

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace TestSupport {

class UmockdevPreload {
public:
    // Returns only when the process already runs under the preload, or exec failed.
    static void restartUnderPreload(char** argv) {
        if (std::getenv(kMarker) != nullptr) {
            return;
        }
        prepend("LD_PRELOAD", kLibrary, ":");
        // The sanitizers' runtimes want to come first in the library list; here
        // umockdev's preload does, which changes nothing that the tests look at.
        prepend("ASAN_OPTIONS", "verify_asan_link_order=0", ":");
#ifdef VELTO_UMOCKDEV_TSAN_SUPPRESSIONS
        prepend("TSAN_OPTIONS", "suppressions=" VELTO_UMOCKDEV_TSAN_SUPPRESSIONS, ":");
#endif
        ::setenv(kMarker, "1", 1);
        ::execv("/proc/self/exe", argv);
    }

    // LD_PRELOAD for a program that needs nothing of the bed (the daemon talks only to
    // the server's socket and the settings file): the preload taken out.
    static std::string preloadOutside() {
        const char* current = std::getenv("LD_PRELOAD");
        std::string text = current != nullptr ? current : "";
        const std::string own = std::string(kLibrary);
        if (text.rfind(own, 0) == 0) {
            text.erase(0, own.size());
            if (!text.empty() && text[0] == ':') {
                text.erase(0, 1);
            }
        }
        return text;
    }

private:
    static constexpr const char* kLibrary = "libumockdev-preload.so.0";
    static constexpr const char* kMarker = "VELTO_UMOCKDEV_PRELOADED";

    static void prepend(const char* name, const char* value, const char* separator) {
        const char* current = std::getenv(name);
        std::string text = value;
        if (current != nullptr && *current != '\0') {
            text += separator + std::string(current);
        }
        ::setenv(name, text.c_str(), 1);
    }
};

} // namespace TestSupport
