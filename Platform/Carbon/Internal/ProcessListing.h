#pragma once

// The processes the Process Manager lists, read again and again for the launch watch at a
// small cost: a process is examined when it first appears, and again only while it is
// young, since a freshly forked child becomes a bundle's program once it executes it.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "Carbon/Internal/ProcessTable.h"

namespace Platform::Carbon {

class ProcessListing {
public:
    // The listed processes now, in the order of their IDs. Safe from any thread.
    std::vector<ListedProcess> current();

    static ProcessListing& shared();

private:
    struct Seen {
        std::uint64_t startTime = 0;
        std::optional<ListedProcess> listed;
    };

    bool isYoung(std::uint64_t startTime) const;

    std::mutex fLock;
    std::map<pid_t, Seen> fSeen;
};

} // namespace Platform::Carbon
