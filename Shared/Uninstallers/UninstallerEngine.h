#pragma once

// The uninstall engine's source file. For now it holds the authentication-dialog
// forwarding: the thread that the engine starts just before it sends its request to the
// helper tool. It finds the SecurityAgent, the process that shows the system's password
// dialog, whether it already runs or is launched later, brings it to the front and ends.
// Its diagnostics go to standard error.

#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>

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
