/*
 * Runs a child process with posix_spawn and follows it until its exit status is collected. The
 * setters only store what launch later reads, so they must come before it; a change made
 * afterwards doesn't reach the running child. launch builds the argument vector and the descriptor
 * set-up, spawns, then closes the parent's copies of the child's pipe ends. From then on waiting,
 * querying, terminating and destruction all go through collect, which calls waitpid and moves the
 * shared state (fLaunched, fReaped, fStatus) on. Nothing here locks that state.
 */
#include "Foundation/NSTask.h"

#include "Foundation/NSArray.h"
#include "Foundation/NSFileHandle.h"
#include "Foundation/NSPipe.h"
#include "Foundation/NSString.h"
#include "Internal/Bridging.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The argument vector of the child: the launch path, then the arguments' texts.
std::vector<std::string> argumentTexts(const std::string& path, NSArray* arguments) {
    // The path itself becomes argv[0]: "/bin/echo" with the arguments "a" and "b" gives three
    // texts, "/bin/echo", "a", "b". A null array leaves the path alone.
    std::vector<std::string> texts{path};
    NSUInteger count = arguments == nullptr ? 0 : arguments->count();
    for (NSUInteger i = 0; i < count; ++i) {
        CFTypeRef item = arguments->objectAtIndex(i);
        if (CFGetTypeID(item) == CFStringGetTypeID()) {
            texts.push_back(Platform::Foundation::utf8(
                Platform::Foundation::ns(static_cast<CFStringRef>(item))));
        } else {
            // An item that isn't a string is passed as its Core Foundation description, which is
            // owned here and released once its text is taken.
            CFStringRef description = CFCopyDescription(item);
            texts.push_back(Platform::Foundation::utf8(Platform::Foundation::ns(description)));
            CFRelease(description);
        }
    }
    return texts;
}

// Folds a waitpid status into one number the way shells do: exit(3) gives 3, and death by SIGTERM
// (15) gives 128 + 15 = 143.
int decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// The set-up of a spawn, given back whatever happens.
class SpawnActions {
public:
    SpawnActions() {
        ::posix_spawn_file_actions_init(&fActions);
        ::posix_spawnattr_init(&fAttributes);
    }
    ~SpawnActions() {
        ::posix_spawn_file_actions_destroy(&fActions);
        ::posix_spawnattr_destroy(&fAttributes);
    }
    // A copy would destroy the same spawn objects a second time.
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    posix_spawn_file_actions_t* actions() { return &fActions; }
    posix_spawnattr_t* attributes() { return &fAttributes; }

private:
    posix_spawn_file_actions_t fActions;
    posix_spawnattr_t fAttributes;
};

} // namespace

NSTask::NSTask() = default;

NSTask::~NSTask() {
    // A child that has already ended is reaped here without blocking, so the thread below is
    // needed only for one still running.
    collect(false);
    if (fLaunched && !fReaped) {
        // Nobody waits for this child any more; a small thread of its own reaps it when it
        // ends, so that it never stays behind as a zombie.
        pid_t pid = fPid;
        // The pid is captured by value because the task is gone by the time the thread finishes.
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
}

Retained<NSTask> NSTask::init() {
    return Retained<NSTask>::adopt(new NSTask());
}

NSTask* NSTask::launchedTaskWithLaunchPath_arguments(NSString* path, NSArray* arguments) {
    Retained<NSTask> task = init();
    task->setLaunchPath(path);
    task->setArguments(arguments);
    task->launch();
    // leak hands the single reference from init to the autorelease pool; otherwise the Retained
    // would release it as well on return. The task comes back even when the launch failed.
    return static_cast<NSTask*>(task.leak()->autorelease());
}

void NSTask::setLaunchPath(NSString* path) {
    // A copy is kept, so later edits to a mutable string don't change the path.
    fLaunchPath = path == nullptr ? nullptr : path->copy();
}

NSString* NSTask::launchPath() const {
    return fLaunchPath.get();
}

void NSTask::setArguments(NSArray* arguments) {
    // The array is shared, not copied; its items are turned into text only at launch.
    fArguments = Retained<NSArray>::retain(arguments);
}

NSArray* NSTask::arguments() const {
    return fArguments.get();
}

void NSTask::setCurrentDirectoryPath(NSString* path) {
    fDirectory = path == nullptr ? nullptr : path->copy();
}

void NSTask::setStandardInput(NSPipe* pipe) {
    // Assigning the whole Stream clears the other member, so the last setter called decides
    // between pipe and handle.
    fInput = Stream{Retained<NSPipe>::retain(pipe), nullptr};
}
void NSTask::setStandardInput(NSFileHandle* handle) {
    fInput = Stream{nullptr, Retained<NSFileHandle>::retain(handle)};
}
void NSTask::setStandardOutput(NSPipe* pipe) {
    fOutput = Stream{Retained<NSPipe>::retain(pipe), nullptr};
}
void NSTask::setStandardOutput(NSFileHandle* handle) {
    fOutput = Stream{nullptr, Retained<NSFileHandle>::retain(handle)};
}
void NSTask::setStandardError(NSPipe* pipe) {
    fError = Stream{Retained<NSPipe>::retain(pipe), nullptr};
}
void NSTask::setStandardError(NSFileHandle* handle) {
    fError = Stream{nullptr, Retained<NSFileHandle>::retain(handle)};
}

int NSTask::childEnd(const Stream& stream, bool isInput) {
    // Directions are the child's: it reads from its input pipe and writes to its output pipes.
    if (stream.pipe) {
        NSFileHandle* end =
            isInput ? stream.pipe->fileHandleForReading() : stream.pipe->fileHandleForWriting();
        return end->fileDescriptor();
    }
    return stream.handle ? stream.handle->fileDescriptor() : -1;
}

void NSTask::closeParentCopies() {
    // Only pipe ends are closed. A file handle stays open because it remains the caller's to use.
    if (fInput.pipe) {
        fInput.pipe->fileHandleForReading()->closeFile();
    }
    for (Stream* stream : {&fOutput, &fError}) {
        if (stream->pipe) {
            stream->pipe->fileHandleForWriting()->closeFile();
        }
    }
}

void NSTask::launch() {
    if (fLaunched) {
        std::fprintf(stderr, "NSTask: a task launches only once\n");
        return;
    }
    fLaunched = true;
    fReaped = true; // until a child exists
    std::string path = Platform::Foundation::utf8(fLaunchPath.get());
    std::vector<std::string> texts = argumentTexts(path, fArguments.get());
    std::vector<char*> argv;
    // argv points into the strings of texts, so texts must neither change nor go away before
    // posix_spawn returns.
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    SpawnActions spawn;
    // The order matters: the index is the child's descriptor number, 0 for input, 1 for output, 2
    // for error. An entry of -1 gets no dup2, and the child inherits the parent's stream.
    int streams[] = {childEnd(fInput, true), childEnd(fOutput, false), childEnd(fError, false)};
    for (int target = 0; target < 3; ++target) {
        if (streams[target] >= 0) {
            ::posix_spawn_file_actions_adddup2(spawn.actions(), streams[target], target);
        }
    }
    ::posix_spawn_file_actions_addclosefrom_np(spawn.actions(), 3);
    std::string directory = Platform::Foundation::utf8(fDirectory.get());
    if (fDirectory) {
        ::posix_spawn_file_actions_addchdir_np(spawn.actions(), directory.c_str());
    }
    // The child starts clean: every signal at its default action (the parent may ignore
    // SIGPIPE), none blocked.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(spawn.attributes(), &all);
    ::posix_spawnattr_setsigmask(spawn.attributes(), &none);
    ::posix_spawnattr_setflags(spawn.attributes(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // posix_spawn returns its error code instead of setting errno, so an empty path can supply
    // ENOENT in the same form.
    int error = path.empty() ? ENOENT
                             : ::posix_spawn(&fPid, path.c_str(), spawn.actions(),
                                             spawn.attributes(), argv.data(), environ);
    if (error == 0) {
        // From here collect has a child to wait for. After a failure fReaped stays true, so waits
        // return at once and fStatus keeps its initial 127.
        fReaped = false;
        fStatus = -1;
    } else {
        fPid = 0;
        std::fprintf(stderr, "NSTask: cannot launch \"%s\": %s\n", path.c_str(),
                     std::strerror(error));
    }
    // Whether or not a child runs, the parent's copies go, so that a reader of the output
    // sees its end once the child's (or no child's) output ends.
    closeParentCopies();
}

void NSTask::collect(bool block) {
    if (!fLaunched || fReaped) {
        return;
    }
    int status = 0;
    pid_t result;
    do {
        // With WNOHANG a child still running gives 0, which matches neither branch below, so the
        // state stays as it was and fStatus remains -1.
        result = ::waitpid(fPid, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == fPid) {
        fReaped = true;
        fStatus = decodeStatus(status);
    } else if (result < 0) {
        // Reaped elsewhere (SIGCHLD ignored, or someone else's wait): nothing to wait for.
        fReaped = true;
        fStatus = 127;
    }
}

void NSTask::waitUntilExit() {
    collect(true);
}

BOOL NSTask::isRunning() {
    collect(false);
    return fLaunched && !fReaped;
}

int NSTask::terminationStatus() {
    collect(false);
    return fStatus;
}

void NSTask::terminate() {
    // isRunning reaps an ended child first. A pid not yet reaped can't be reused by the system, so
    // the signal can't reach an unrelated process.
    if (isRunning()) {
        ::kill(fPid, SIGTERM);
    }
}
