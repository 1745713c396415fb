#pragma once

// The helper runs set-user-ID root once repaired, and its caller chose its environment:
// libraries read variables of their own (ICU's data folder through libxml2, for one), so
// everything but the few variables the helper needs goes before anything runs.

// The variables that stay: the authorization service's socket and the private trampoline
// of tests and the demo (both honoured only as the platform layer allows in a set-user-ID
// process), the descriptors on which the trampoline hands the privileged instance its
// authorization and the folder to repair in, and the display on which the self-repair's
// password dialog appears.
inline constexpr const char* kHelperEnvironmentKept[] = {"AUTHD_SOCKET",
                                                         "AUTHD_TRAMPOLINE",
                                                         "AUTHD_PRIVILEGED_REFERENCE_FD",
                                                         "AUTHD_PRIVILEGED_TOOL_FOLDER_FD",
                                                         "DISPLAY",
                                                         "XAUTHORITY",
                                                         "WAYLAND_DISPLAY",
                                                         "XDG_RUNTIME_DIR"};

// Empties the environment but for kHelperEnvironmentKept; 0, or errno when a kept variable
// could not be put back (the environment is then empty).
int KeepOnlyHelperEnvironment();
