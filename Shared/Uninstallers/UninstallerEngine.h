#pragma once

// The uninstall engine: one uninstall after the user has confirmed it. The privileged half
// runs in the helper tool "UninstallerHelper" as root (a copy of the tool, placed and
// repaired for this call, runs the bundle's "uninstall.ss" and pruning tools); the user's
// half, "usr_uninstall.ss", runs here afterwards. Beside it, the authentication-dialog
// forwarding: the thread that the engine starts just before it sends its request, which
// finds the SecurityAgent (the process that shows the system's password dialog), whether
// it already runs or is launched later, brings it to the front and ends. Diagnostics go to
// standard error.

#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>

// Performs the uninstall. *log always receives a string the caller does not own
// (autoreleased): the tool's log followed by the per-user script's output, or
// "Uninstaller failed with error %d (0x%08x)". Returns 0, or the status of the first step
// that failed (5362 and 5363 when the user refuses or cancels the password dialog).
OSStatus UninstallerEngine(NSString** log, bool removeMidiDevices);

// The main bundle's path of the resource `name` with an empty type, or nil.
NSString* PathnameForResource(NSString* name);

// The main bundle's path of the auxiliary executable `name`, or nil.
NSString* PathnameForExternalExecutable(NSString* name);

// The thread's body: started with pthread_create, default attributes and a null argument;
// nobody joins or stops it. Returns NULL.
void* UninstallerTask(void* unused);

// Scans the running processes and brings the SecurityAgent forward if it is among them:
// 0 when it did, procNotFound when the SecurityAgent does not run, any other status on a
// failure.
OSStatus BringSecurityAgentForward();

// Examines one process: sets *found to whether it is the SecurityAgent and, when it is,
// brings it to the front.
OSStatus BringProcessForwardIfItIsSecurityAgent(ProcessSerialNumber* process, bool* found);

// The handler of application launches: brings a launched SecurityAgent forward and then
// ends the thread's event loop. Always noErr.
OSStatus HappyProcessEventHandler(EventHandlerCallRef inHandlerCallRef, EventRef inEvent,
                                  void* inUserData);

// The handler's procedure pointer, made on the first call and kept for the process's life.
EventHandlerUPP GetHappyProcessEventHandlerUPP();
