#pragma once

// authd's listener: accepts each connection and serves it on a thread of its own (a dialog
// may take the user minutes). Two things keep one user from denying the service to the
// others: each user's connections are capped (UserConnections), and when descriptors run
// out the listener is not watched, instead of failing accept in a busy loop, until a
// connection ends (or a second has passed: descriptors also come free elsewhere). A
// connection whose thread cannot be started is closed unanswered, and the loop goes on.

#include "AuthService.h"
#include "ConnectionSlot.h"
#include "PeerProcess.h"
#include "UserConnections.h"

#include <System/ErrorOr.h>
#include <System/FileDescriptor.h>

namespace Platform::Security {

class AcceptLoop {
public:
    // `listener` is a listening socket, non-blocking.
    AcceptLoop(FileDescriptor listener, AuthService& service)
        : fListener(std::move(listener)), fService(service) {}

    // Serves connections until accepting fails for good, and gives that failure.
    ErrorOr<void> run();

private:
    static constexpr int kPausedLookMilliseconds = 1000;

    void waitForWork();
    ErrorOr<void> acceptOne();
    void serve(FileDescriptor connection, PeerProcess peer, ConnectionSlot slot);

    FileDescriptor fListener;
    AuthService& fService;
    UserConnections fConnections;
    bool fPaused = false;
};

} // namespace Platform::Security
