#pragma once

// What an ELF program names for the dynamic loader to load from: its interpreter
// (PT_INTERP), its library search folders (DT_RPATH, DT_RUNPATH, each split at ':') and
// the libraries it names by a path (DT_NEEDED with a '/'). Read from a descriptor with
// pread; a file the kernel would run but this cannot read (another byte order, a damaged
// header) is refused.

#include <System/ErrorOr.h>

#include <string>
#include <vector>

namespace Platform::Security {

class ElfLoadPaths {
public:
    // Fails for a file that is no ELF program or is damaged; the context is the reason.
    ErrorOr<void> read(int fd);

    // Whether everything named lies where only root can change it: the interpreter and
    // the named libraries files of root's, each search folder an absolute path without
    // loader variables ($ORIGIN …) that is a folder of root's or absent where only root
    // could make it.
    // A refusal's context is the reason.
    ErrorOr<void> onlyRootsPlaces() const;

    std::string interpreter;
    std::vector<std::string> searchFolders;
    std::vector<std::string> namedLibraries;

private:
    template <typename Header, typename Program, typename Dynamic> ErrorOr<void> readClass(int fd);
};

} // namespace Platform::Security
