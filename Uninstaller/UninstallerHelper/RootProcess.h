#pragma once

// Runs one program as root, wholly: real, effective and saved user and group IDs 0 with
// root's groups only, standard input from /dev/null, standard output and error into one
// pipe, no other descriptor, default signal dispositions and a fixed environment.

#include <string>

struct RootProcessResult {
    int status = 0;     // 0 when the program ran and exited 0, else a positive status
    std::string output; // its standard output and error, in the order written
};

// The caller's effective user ID must be 0.
RootProcessResult RunAsRoot(const std::string& path);
