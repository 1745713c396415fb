#pragma once

// Opens what a path names only when nobody but root can change it or any folder on the
// way from "/": each folder root's and writable by nobody else (a sticky folder of root's
// counts too, since nobody else may rename or remove root's entries in it), each symbolic
// link on the way root's (followed, its target checked the same way), and the end root's
// and writable by nobody else. The descriptors are opened one component at a time, so
// what was checked is what is opened.

#include <string>

namespace Platform::Security {

class RootOnlyPath {
public:
    // What `path` (absolute) names, opened for reading (a folder with O_DIRECTORY), or -1
    // with the reason in `why`.
    static int open(const std::string& path, std::string* why);

    // Whether `path` (absolute) is a folder only root can change, or names nothing yet in a
    // folder that nobody but root may add entries to (so only root could make it).
    static bool isFolderOrAbsent(const std::string& path, std::string* why);

private:
    static int walk(const std::string& path, bool absentAllowed, int links, std::string* why);
};

} // namespace Platform::Security
