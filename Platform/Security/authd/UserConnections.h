#pragma once

// The connections each user holds open on `authd` at once, with a cap, so that one user's
// idle connections cannot take every descriptor and thread from everyone else. Root is not
// limited. Whenever a connection ends, `endings()` becomes readable: the listener, paused
// while descriptors are exhausted, can look again at once.

#include <System/FileDescriptor.h>

#include <map>
#include <mutex>
#include <sys/types.h>

namespace Platform::Security {

class UserConnections {
public:
    static constexpr int kMaxPerUser = 16;

    UserConnections();

    // Counts one more connection of `user`; false (nothing counted) when the user holds
    // the most already.
    bool take(uid_t user);
    // One connection of `user` has ended.
    void give(uid_t user);

    // Readable after a connection has ended; clearEndings() makes it quiet again.
    int endings() const { return fEnded.get(); }
    void clearEndings();

private:
    std::mutex fLock;
    std::map<uid_t, int> fHeld;
    FileDescriptor fEnded; // an eventfd
};

} // namespace Platform::Security
