/*
 * Runs real child processes and checks what comes back through pipes, exit statuses and process
 * ids. The order in a typical test is to configure the task, launch it, read the pipe to its end,
 * and only then wait for the exit and ask for the status. Reading first matters because a child
 * blocks once the pipe is full. Failed launches, early release of a task and inherited process
 * state are covered as well.
 */
#include "Foundation/Foundation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The length is tested first because empty data gives a null pointer.
std::string bytes(NSData* data) {
    return data->length() == 0
               ? std::string()
               : std::string(static_cast<const char*>(data->bytes()), data->length());
}

NSString* str(const char* utf8) {
    return NSString::stringWithUTF8String(utf8);
}

// A shell task whose standard output and standard error both go into one pipe, as the
// uninstaller runs its per-user script.
struct ShellTask {
    explicit ShellTask(const char* script) : task(NSTask::init()), pipe(NSPipe::init()) {
        task->setLaunchPath(str("/bin/sh"));
        task->setArguments(NSArray::arrayWithObjects({CFSTR("-c"), (CFStringRef)str(script)}));
        task->setStandardOutput(pipe.get());
        task->setStandardError(pipe.get());
    }
    std::string run() {
        // The read returns only when every write end is closed, so it lasts until the shell and
        // whatever shares its output have finished. It does not collect the status; callers use
        // waitUntilExit() for that.
        task->launch();
        return bytes(pipe->fileHandleForReading()->readDataToEndOfFile());
    }
    Retained<NSTask> task;
    Retained<NSPipe> pipe;
};

bool processIsGone(pid_t pid) {
    // Reaping happens on another thread; it has no event to wait on from here.
    for (int i = 0; i < 10000; ++i) {
        // Signal 0 delivers nothing and only checks that the process exists. An exited child that
        // nobody has reaped still counts as existing, so ESRCH proves the reaping. With 10000
        // sleeps of at least 1 ms, the loop gives up after ten seconds or more.
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(NSTask, ReadsOutputAndErrorToTheEnd) {
    NSAutoreleasePool pool;
    ShellTask shell("echo out; echo err >&2; printf 'no newline'");
    EXPECT_EQ(shell.run(), "out\nerr\nno newline");
    // The parent's copy of the write end went at launch: that is why the read ended.
    EXPECT_EQ(shell.pipe->fileHandleForWriting()->fileDescriptor(), -1);
    shell.task->waitUntilExit();
    EXPECT_FALSE(shell.task->isRunning());
    EXPECT_EQ(shell.task->terminationStatus(), 0);
}

TEST(NSTask, ReadsMoreThanThePipeHolds) {
    NSAutoreleasePool pool;
    // One million bytes are far more than a pipe usually buffers, so this passes only if reading
    // goes on while the child writes. C++ turns \\0 into \0, which tr reads as the zero byte.
    ShellTask shell("head -c 1000000 /dev/zero | tr '\\0' x");
    std::string output = shell.run();
    EXPECT_EQ(output.size(), 1000000u);
    EXPECT_EQ(output.find_first_not_of('x'), std::string::npos);
}

TEST(NSTask, PassesArgumentsAndAWorkingFolder) {
    NSAutoreleasePool pool;
    Retained<NSTask> task = NSTask::init();
    Retained<NSPipe> pipe = NSPipe::init();
    task->setLaunchPath(str("/bin/sh"));
    // With sh -c, the word after the script becomes $0 and the next one $1. The path with a space
    // must arrive as one argument. printf repeats its format for each argument, giving "name|" and
    // then the path with its own bar.
    task->setArguments(
        NSArray::arrayWithObjects({CFSTR("-c"), CFSTR("printf '%s|' \"$0\" \"$1\"; pwd"),
                                   CFSTR("name"), CFSTR("/bundle/Contents/MacOS/Prune MIDI")}));
    task->setCurrentDirectoryPath(str("/"));
    task->setStandardOutput(pipe.get());
    task->launch();
    EXPECT_EQ(bytes(pipe->fileHandleForReading()->readDataToEndOfFile()),
              "name|/bundle/Contents/MacOS/Prune MIDI|/\n");
    EXPECT_GT(task->processIdentifier(), 0);
}

TEST(NSTask, ReportsExitStatusAndSignal) {
    NSAutoreleasePool pool;
    ShellTask failing("exit 3");
    failing.run();
    failing.task->waitUntilExit();
    EXPECT_EQ(failing.task->terminationStatus(), 3);
    // $$ is the shell's own process id, so it ends by signal and has no exit code. The status is
    // then 128 plus the signal number: 128 + 15 = 143.
    ShellTask killed("kill -TERM $$");
    killed.run();
    killed.task->waitUntilExit();
    EXPECT_EQ(killed.task->terminationStatus(), 128 + SIGTERM);
}

TEST(NSTask, AFailedLaunchGivesEmptyOutputAndThrowsNothing) {
    NSAutoreleasePool pool;
    char folder[] = "/tmp/nstask-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::string notExecutable = std::string(folder) + "/usr_uninstall.ss";
    ::close(::open(notExecutable.c_str(), O_WRONLY | O_CREAT, 0644));
    // Three ways to fail: no such file, a file created with mode 0644 and so without an execute
    // bit, and no path at all.
    for (NSString* path : {str("/no/such/script"), str(notExecutable.c_str()), (NSString*)nil}) {
        SCOPED_TRACE(path ? path->UTF8String() : "nil");
        Retained<NSTask> task = NSTask::init();
        Retained<NSPipe> pipe = NSPipe::init();
        task->setLaunchPath(path);
        task->setStandardOutput(pipe.get());
        task->setStandardError(pipe.get());
        testing::internal::CaptureStderr();
        task->launch();
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("NSTask: cannot launch"), std::string::npos);
        // Without a child, the write end must still be closed, or this read would never return.
        EXPECT_EQ(bytes(pipe->fileHandleForReading()->readDataToEndOfFile()), "");
        EXPECT_FALSE(task->isRunning());
        task->waitUntilExit();
        EXPECT_EQ(task->terminationStatus(), 127);
        EXPECT_EQ(task->processIdentifier(), 0);
    }
    ::unlink(notExecutable.c_str());
    ::rmdir(folder);
}

TEST(NSTask, AChildStillRunningWhenTheTaskGoesIsReaped) {
    NSAutoreleasePool pool;
    Retained<NSPipe> input = NSPipe::init();
    Retained<NSTask> task = NSTask::init();
    task->setLaunchPath(str("/bin/cat"));
    task->setStandardInput(input.get());
    task->launch();
    pid_t pid = task->processIdentifier();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(task->isRunning());
    // Dropping the handle must not lose the child. Closing the pipe afterwards gives cat its end
    // of input, and it exits with no task left to wait for it.
    task.reset(); // cat still waits for its input
    input->fileHandleForWriting()->closeFile();
    EXPECT_TRUE(processIsGone(pid)) << "child " << pid << " was not reaped";
}

TEST(NSTask, TheChildStartsWithDefaultSignalsAndNoInheritedDescriptors) {
    NSAutoreleasePool pool;
    // The uninstaller ignores SIGPIPE; its scripts must not inherit that.
    struct sigaction ignore {};
    // Keeps the old disposition, which is put back once the output is read, because it applies to
    // the whole process and later tests.
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    int stray = ::open("/dev/null", O_RDONLY); // not close-on-exec
    // Numbers 0 to 2 are open in the child anyway and would look like a leak.
    ASSERT_GE(stray, 3);
    std::string script = "grep SigIgn /proc/self/status; [ -e /proc/$$/fd/" +
                         std::to_string(stray) + " ] && echo leaked || echo clean";
    ShellTask shell(script.c_str());
    std::string output = shell.run();
    ::close(stray);
    ::sigaction(SIGPIPE, &previous, nullptr);
    std::size_t field = output.find("SigIgn:\t");
    ASSERT_NE(field, std::string::npos) << output;
    // The label is eight characters long, tab included, and 16 hexadecimal digits follow. Signal n
    // is bit n - 1, so SIGPIPE (13) is bit 12, or 0x1000.
    unsigned long long ignored = std::stoull(output.substr(field + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << output;
    EXPECT_NE(output.find("clean"), std::string::npos) << output;
}

TEST(NSTask, LaunchedTaskConvenience) {
    NSAutoreleasePool pool;
    NSTask* task = NSTask::launchedTaskWithLaunchPath_arguments(
        str("/bin/sh"), NSArray::arrayWithObjects({CFSTR("-c"), CFSTR("exit 5")}));
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), 5);
}

TEST(NSFileHandle, ReadsWritesAndCloses) {
    NSAutoreleasePool pool;
    Retained<NSPipe> pipe = NSPipe::init();
    NSFileHandle* writer = pipe->fileHandleForWriting();
    // Eleven bytes fit in the pipe, so one thread can write first and read afterwards.
    EXPECT_TRUE(writer->writeData(NSData::dataWithBytes_length("hello world", 11)));
    EXPECT_EQ(bytes(pipe->fileHandleForReading()->readDataOfLength(5)), "hello");
    // Returns the six bytes at hand while the writer is still open; reading to the end here would
    // wait forever.
    EXPECT_EQ(bytes(pipe->fileHandleForReading()->availableData()), " world");
    writer->closeFile();
    // A second close must do no harm, and after it even an empty write reports failure.
    writer->closeFile();
    EXPECT_FALSE(writer->writeData(NSData::data()));
    EXPECT_EQ(bytes(pipe->fileHandleForReading()->readDataToEndOfFile()), "");
    pipe->fileHandleForReading()->closeFile();
    EXPECT_EQ(bytes(pipe->fileHandleForReading()->readDataToEndOfFile()), "");
    EXPECT_EQ(NSFileHandle::fileHandleWithStandardError()->fileDescriptor(), 2);
}

} // namespace
