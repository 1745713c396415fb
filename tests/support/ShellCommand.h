#pragma once

// Small helpers for tests that drive programs through the shell (xdotool, import).

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace TestSupport {

// Whether a program is on the PATH.
inline bool OnPath(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs a command line and gives its standard output; nullopt when it fails.
inline std::optional<std::string> Capture(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

} // namespace TestSupport
