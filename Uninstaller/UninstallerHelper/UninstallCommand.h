#pragma once

// The uninstall helper's one command: with the requester's right to uninstall, runs the
// uninstall script ("CommandPath") and the pruning tools named in the request as root and
// answers with their output under "OrvaneUninstallLog".

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Authorization.h>

// The right the command requires (a built-in rule of the authorization service).
inline constexpr const char* kUninstallRightName = "com.orvane.usb.velto.uninstall";

long UninstallCommand(AuthorizationRef auth, CFDictionaryRef request, CFDictionaryRef* response);
