#pragma once

// The Process Manager: the current user's applications, named by serial number.
//
// The processes it lists are those of the calling user (the real user ID) that run from an
// application bundle, an executable in `…/Name.app/Contents/MacOS/`. The executable comes
// from the process's `/proc/<pid>/exe` link; a process that is not dumpable hides that link
// even from its own user, so for such a process an absolute `argv[0]` stands in for it (the
// authorization agent starts itself that way). A serial number is made of the process ID
// and its start time, so it stays unique while its process lives and is not taken over by
// a later process with the same ID. Processes are listed in the order of their IDs.

#include <Carbon/Files.h>
#include <System/MacTypes.h>

struct ProcessSerialNumber {
    UInt32 highLongOfPSN;
    UInt32 lowLongOfPSN;
};

// Low words of the serial numbers with a meaning of their own (high word 0).
enum : UInt32 {
    kNoProcess = 0,     // before the first process of the list
    kSystemProcess = 1, // the system itself (the target of the restart event)
    kCurrentProcess = 2,
};

enum : OSErr {
    procNotFound = -600,      // no such process, or the end of the list
    connectionInvalid = -609, // no connection to the system service a call needs
};

// Replaces *PSN with the process after it in the list ({0, kNoProcess} gives the first).
// procNotFound at the end of the list; paramErr for a null PSN.
OSErr GetNextProcess(ProcessSerialNumber* PSN);

// Sets *location to the bundle folder the process runs from. procNotFound when the
// process no longer runs or is not listed; paramErr for null arguments.
OSStatus GetProcessBundleLocation(const ProcessSerialNumber* psn, FSRef* location);

// Makes the process the front one: its windows on the X display ($DISPLAY) are raised and
// the first of them gets the input focus, through the window manager's activation request
// where a window manager runs, directly where none does. A process that has no window yet
// gets its first one brought forward as soon as it appears (within 10 seconds). Uses an X
// connection of its own, so any thread may call it.
//   procNotFound       the process does not run or is not listed (also when it ends
//                      before its first window appears)
//   connectionInvalid  no X display can be reached
//   paramErr           a null PSN
OSErr SetFrontProcess(const ProcessSerialNumber* PSN);
