#pragma once

// A child process. Set the launch path, the arguments and where its standard streams go
// (a pipe or a file handle; unset streams are the parent's), then launch it.
//
// At launch the parent closes its copy of the pipe ends it handed the child (the write end
// of an output pipe, the read end of an input pipe), so a read of an output pipe ends when
// the child's output does. The child starts with the default action for every signal and
// an empty signal mask, and with no descriptors of the parent other than its three
// standard streams. A launch that fails (no such file, not executable, no launch path)
// throws nothing: it writes one line on standard error, the task never runs, and its
// output pipes read as empty; terminationStatus is then 127.
//
// The child is always reaped: by waitUntilExit, by a query that sees it has ended, or,
// when the task is released while the child still runs, by a thread of its own that waits
// for it.

#include "Foundation/NSObject.h"
#include "Foundation/Retained.h"

#include <sys/types.h>

class NSArray;
class NSFileHandle;
class NSPipe;
class NSString;

class NSTask : public NSObject {
public:
    // The caller owns it.
    static Retained<NSTask> init();
    // Autoreleased, and already launched.
    static NSTask* launchedTaskWithLaunchPath_arguments(NSString* path, NSArray* arguments);

    void setLaunchPath(NSString* path);
    NSString* launchPath() const;
    // Strings, passed after the launch path's own name as argv[1…].
    void setArguments(NSArray* arguments);
    NSArray* arguments() const;
    // nil means the parent's.
    void setCurrentDirectoryPath(NSString* path);

    void setStandardInput(NSPipe* pipe);
    void setStandardInput(NSFileHandle* handle);
    void setStandardOutput(NSPipe* pipe);
    void setStandardOutput(NSFileHandle* handle);
    void setStandardError(NSPipe* pipe);
    void setStandardError(NSFileHandle* handle);

    // Starts the child; a task launches once.
    void launch();
    // Blocks until the child has ended (at once when it never ran).
    void waitUntilExit();
    BOOL isRunning();
    // The exit status, or 128 + the signal that ended the child; 127 when it never ran
    // (or was launched and reaped by someone else), -1 while it runs.
    int terminationStatus();
    // 0 when the child never ran.
    pid_t processIdentifier() const { return fPid; }
    // Sends SIGTERM to a running child.
    void terminate();

protected:
    ~NSTask() override;

private:
    struct Stream {
        Retained<NSPipe> pipe;
        Retained<NSFileHandle> handle;
    };

    NSTask();
    // The descriptor the child gets for a stream, or -1 for the parent's own.
    static int childEnd(const Stream& stream, bool isInput);
    void closeParentCopies();
    // Reaps the child if it has ended (or, with block, once it ends).
    void collect(bool block);

    Retained<NSString> fLaunchPath;
    Retained<NSArray> fArguments;
    Retained<NSString> fDirectory;
    Stream fInput;
    Stream fOutput;
    Stream fError;
    pid_t fPid = 0;
    bool fLaunched = false;
    bool fReaped = false;
    int fStatus = 127;
};
