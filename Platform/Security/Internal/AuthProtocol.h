#pragma once

// What `authd`, its clients (the client library, `authtrampoline`) and its agent say to
// each other. Requests are AuthMessages whose code is a request below; every reply's code
// is an OSStatus. Each connection to `authd` carries one request and its reply.

#include <System/ErrorOr.h>
#include <System/FileDescriptor.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Platform::Security {

// Requests to `authd`; the token is always the first field (none for kCreate).
enum AuthRequest : int32_t {
    // [display…] → reply [token]: a new authorization owned by the peer process.
    kRequestCreate = 1,
    // [token] → reply []: the token names a live authorization.
    kRequestValidate = 2,
    // [token] → reply []: ends the authorization for everyone.
    kRequestDestroy = 3,
    // [token, flags, program, display…, right…] → reply [granted right…]. From the
    // trampoline, `program` is the trusted file that will run as root, followed by a NUL
    // and the path of the copy that runs when that is another file.
    kRequestCopyRights = 4,
};

// The display variables a request carries, in this order, for the agent's environment.
inline constexpr const char* kDisplayVariables[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
                                                    "XDG_RUNTIME_DIR"};
inline constexpr std::size_t kDisplayVariableCount = 4;

// Between `authd` and its agent, on the socket pair the agent finds on kAgentDescriptor.
enum AgentMessage : int32_t {
    // authd → agent: [requesting user, application, program, right, name to prefill, tries,
    // "1" when the program is a tool that runs as root once granted, "0" when it is the
    // program that asks, the path of the copy of `program` that runs (or "")]
    kAgentShow = 101,
    // agent → authd: [name, password]
    kAgentSubmit = 102,
    // agent → authd: []
    kAgentCancel = 103,
    // authd → agent: [tries left]: the password was wrong; ask again.
    kAgentRetry = 104,
    // authd → agent: [] the dialog may go.
    kAgentDone = 105,
};
inline constexpr int kAgentDescriptor = 3;

// How a tool started by the trampoline finds its authorization: the descriptor (named in
// this variable) from which it reads the 32-byte token.
inline constexpr const char* kPrivilegedReferenceVariable = "AUTHD_PRIVILEGED_REFERENCE_FD";
// And the descriptor (named in this variable) of the folder the tool was started from,
// opened by the trampoline before the dialog; only when that folder is the asking user's
// own, not a link, on a file system that honours set-user-ID (the place of a self-repair).
inline constexpr const char* kPrivilegedToolFolderVariable = "AUTHD_PRIVILEGED_TOOL_FOLDER_FD";

// The descriptors the client library hands the trampoline: the token to read, and the
// close-on-exec pipe on which it reports a failure (nothing once the tool runs).
inline constexpr int kTrampolineTokenDescriptor = 3;
inline constexpr int kTrampolineStatusDescriptor = 4;

// The socket of `authd`: $AUTHD_SOCKET, else the installed default.
inline constexpr const char* kSocketVariable = "AUTHD_SOCKET";
std::string authdSocketPath();

// Connects to `authd` and checks that the peer is root (SO_PEERCRED); EPERM when it is
// not.
ErrorOr<FileDescriptor> connectToAuthd(const std::string& path);

// The current process's display variables, empty strings for those not set.
void appendDisplayVariables(std::vector<std::string>& fields);

} // namespace Platform::Security
