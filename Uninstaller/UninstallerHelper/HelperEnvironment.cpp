/*
 * Copies the values to keep into its own strings, clears the whole environment and sets the copies
 * again.
 */
#include "Uninstaller/UninstallerHelper/HelperEnvironment.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

int KeepOnlyHelperEnvironment() {
    std::vector<std::pair<const char*, std::string>> kept;
    for (const char* name : kHelperEnvironmentKept) {
        if (const char* value = std::getenv(name); value != nullptr) {
            // Copied into a std::string, because the pointer from getenv need not stay valid after
            // clearenv.
            kept.emplace_back(name, value);
        }
    }
    if (::clearenv() != 0) {
        return errno != 0 ? errno : ENOMEM;
    }
    for (const auto& [name, value] : kept) {
        if (::setenv(name, value.c_str(), 1) != 0) {
            const int err = errno;
            ::clearenv();
            return err;
        }
    }
    return 0;
}
