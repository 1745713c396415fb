#pragma once

// Which files of a request the uninstall helper may run as root: the uninstall script and
// the pruning tools of one installed Uninstaller.app, where nobody but root can change
// them or the folders above them.

#include <string>

struct TrustedBundlePaths {
    // Resolved paths of the files to run, in the order they run.
    std::string commandPath;
    std::string pruneMIDIPath;      // empty when the request names none
    std::string pruneLoginItemPath; // empty when the request names none
};

// Checks the request's paths; pruneMIDI and pruneLoginItem may be empty. On refusal false,
// with one line per refused path appended to log.
bool CheckTrustedBundlePaths(const std::string& commandPath, const std::string& pruneMIDI,
                             const std::string& pruneLoginItem, TrustedBundlePaths* trusted,
                             std::string* log);
