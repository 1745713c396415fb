#pragma once

// User and group IDs for a test's own users, unique among every test that runs at once on
// this machine, in this clone or another: each process has a block of sixteen, found from
// its process ID, far above the IDs of the machine's accounts and of the usual
// subordinate-ID ranges of containers. Two tests that list, signal or limit "the user's
// processes" then never see each other's, even where each made its user in a copy of
// /etc of its own.
//
//     const uid_t admin = TestSupport::UniqueId(TestSupport::kAdministratorId);

#include <sys/types.h>
#include <unistd.h>

namespace TestSupport {

// The IDs of a block, by the fixture that uses them.
enum UniqueIdIndex : unsigned {
    kScratchUserId = 0,
    kAdministratorId = 1,
    kOrdinaryUserId = 2,
    kForwardingUserId = 3,
    kProcessListUserId = 4,
    kUniqueIdsPerProcess = 16,
};

inline uid_t UniqueId(unsigned index) {
    constexpr uid_t kFirst = 3000000;
    return kFirst + static_cast<uid_t>(::getpid()) * kUniqueIdsPerProcess +
           index % kUniqueIdsPerProcess;
}

} // namespace TestSupport
