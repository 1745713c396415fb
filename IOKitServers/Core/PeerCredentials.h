#pragma once

// Who is at the other end of a session, as the kernel vouched for it when the client
// connected (SO_PEERCRED, SO_PEERGROUPS): the rights the server checks each request
// against are that process's, never what the client says of itself.

#include <sys/types.h>

#include <algorithm>
#include <vector>

namespace IOKitServer {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // the supplementary groups
    // Root, or the user the server itself runs as (a test's or the demo's own server):
    // both could do to the bus whatever the server does.
    bool privileged = false;

    bool isInGroup(gid_t group) const {
        return group == gid || std::find(groups.begin(), groups.end(), group) != groups.end();
    }
};

} // namespace IOKitServer
