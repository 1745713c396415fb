// The POSIX and Core Foundation helpers: exact reads and writes over real pipes and
// sockets, descriptor passing, stream and file copies, the executable's path, CFQ.

#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreCFQ.h"

#include <Carbon/MacErrors.h>

#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Owns the two ends of a pipe or socket pair and closes whatever is still open when it goes out of
// scope, so an ASSERT that leaves a test early leaks nothing. -1 marks an end that is not open. Do
// not copy one: both copies would close the same numbers.
struct Pair {
    int fd[2] = {-1, -1};
    ~Pair() {
        for (int f : fd) {
            if (f >= 0) {
                ::close(f);
            }
        }
    }
    void closeEnd(int i) {
        ::close(fd[i]);
        // Without the reset the destructor would close the same number again, which may by then
        // belong to another file.
        fd[i] = -1;
    }
};

class MoreUNIX : public ::testing::Test {
protected:
    // With SIGPIPE at its default action, a write to a closed peer would end the test process, and
    // MoreUNIXWrite asserts that the signal is ignored.
    void SetUp() override { ASSERT_EQ(MoreUNIXIgnoreSIGPIPE(), 0); }
};

TEST_F(MoreUNIX, ErrnoOfResults) {
    EXPECT_EQ(MoreUNIXErrno(0), 0);
    // A result of 0 or more, such as a count or a descriptor, is a success and gives 0. Only the
    // failed open below takes its answer from errno.
    EXPECT_EQ(MoreUNIXErrno(5), 0);
    EXPECT_EQ(MoreUNIXErrno(::open("/nonexistent/velto", O_RDONLY)), ENOENT);
}

TEST_F(MoreUNIX, AShortStreamIsEPIPEWithTheCountRead) {
    Pair p;
    ASSERT_EQ(::pipe(p.fd), 0);
    ASSERT_EQ(::write(p.fd[1], "abcd", 4), 4);
    // With the write end still open, the read would wait for the six missing bytes instead of
    // meeting the end of the stream after four.
    p.closeEnd(1);
    char buf[10];
    // 99 is no possible answer here, so the 4 below shows that the count is set on failure too.
    size_t done = 99;
    EXPECT_EQ(MoreUNIXRead(p.fd[0], buf, sizeof(buf), &done), EPIPE);
    EXPECT_EQ(done, 4u);
    // The pipe is drained by now, so the stream ends before the first byte. The caller may pass no
    // count.
    EXPECT_EQ(MoreUNIXRead(p.fd[0], buf, sizeof(buf), nullptr), EPIPE);
}

TEST_F(MoreUNIX, ZeroBytesNeitherReadNorWrite) {
    // A descriptor that would fail any read or write shows that none is made.
    int closedFD = ::open("/dev/null", O_RDONLY);
    // The number must be a valid one before it is closed, since a negative descriptor would trip
    // the assertion in MoreUNIXRead.
    ASSERT_GE(closedFD, 0);
    ::close(closedFD);
    char buf[1];
    size_t done = 99;
    EXPECT_EQ(MoreUNIXRead(closedFD, buf, 0, &done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(MoreUNIXWrite(closedFD, buf, 0, &done), 0);
    EXPECT_EQ(done, 0u);
}

TEST_F(MoreUNIX, ReadsAndWritesWholeCountsAcrossManyChunks) {
    Pair p;
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, p.fd), 0);
    // One MiB is more than a Unix socket normally buffers, so the write blocks partway until the
    // other side reads. That is why the writer has its own thread.
    std::vector<char> out(1 << 20);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The low byte of i * 7 takes all 256 values before it repeats, so bytes out of place show
        // up in the comparison.
        out[i] = static_cast<char>(i * 7);
    }
    std::vector<char> in(out.size());
    std::thread writer(
        [&] { EXPECT_EQ(MoreUNIXWrite(p.fd[0], out.data(), out.size(), nullptr), 0); });
    size_t done = 0;
    // This is an EXPECT because returning before join() would destroy a joinable thread, which
    // ends the process.
    EXPECT_EQ(MoreUNIXRead(p.fd[1], in.data(), in.size(), &done), 0);
    writer.join();
    EXPECT_EQ(done, in.size());
    EXPECT_EQ(in, out);
}

TEST_F(MoreUNIX, WriteToAClosedPeerIsEPIPE) {
    Pair p;
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, p.fd), 0);
    p.closeEnd(1);
    size_t done = 99;
    EXPECT_EQ(MoreUNIXWrite(p.fd[0], "x", 1, &done), EPIPE);
    EXPECT_EQ(done, 0u);
}

TEST(MoreUNIXDeathTest, WriteWithoutIgnoredSIGPIPEFailsTheCheck) {
    // The statement runs in a child process, so the default action set there does not reach the
    // other tests. The count of 0 shows that the signal is checked even when there is nothing to
    // write.
    EXPECT_DEATH(
        {
            ::signal(SIGPIPE, SIG_DFL);
            char c = 0;
            MoreUNIXWrite(1, &c, 0, nullptr);
        },
        "Shared/Uninstallers/MoreIsBetter/MoreUNIX:[0-9]+: failed assertion "
        "`currentSignalState.sa_handler == SIG_IGN'\n");
}

TEST(MoreUNIXDeathTest, NegativeDescriptorFailsTheCheck) {
    EXPECT_DEATH(
        {
            char c;
            MoreUNIXRead(-1, &c, 1, nullptr);
        },
        "failed assertion `fd >= 0'");
}

TEST_F(MoreUNIX, IgnoreSIGPIPEKeepsMaskAndFlags) {
    struct sigaction before {};
    // SetUp has already ignored the signal, so the default action is put back first. The mask and
    // flag are ones that a freshly filled sigaction would lose.
    before.sa_handler = SIG_DFL;
    sigemptyset(&before.sa_mask);
    sigaddset(&before.sa_mask, SIGUSR1);
    before.sa_flags = SA_RESTART;
    ASSERT_EQ(::sigaction(SIGPIPE, &before, nullptr), 0);
    ASSERT_EQ(MoreUNIXIgnoreSIGPIPE(), 0);
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    EXPECT_TRUE(sigismember(&after.sa_mask, SIGUSR1));
    EXPECT_NE(after.sa_flags & SA_RESTART, 0);
}

TEST_F(MoreUNIX, APassedDescriptorIsANewNumberForTheSameFile) {
    Pair p;
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, p.fd), 0);
    Pair pipeFDs;
    ASSERT_EQ(::pipe(pipeFDs.fd), 0);
    ASSERT_EQ(MoreUNIXWriteDescriptor(p.fd[0], pipeFDs.fd[1]), 0);
    int received = -1;
    ASSERT_EQ(MoreUNIXReadDescriptor(p.fd[1], &received), 0);
    ASSERT_GE(received, 0);
    // The kernel gives the receiver a new number for the same open file, even when both sides are
    // one process.
    EXPECT_NE(received, pipeFDs.fd[1]);
    EXPECT_NE(::fcntl(pipeFDs.fd[1], F_GETFD), -1) << "the sender keeps its own";
    // A byte written through the received number must come out of the original pipe.
    ASSERT_EQ(::write(received, "z", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(pipeFDs.fd[0], &c, 1), 1);
    EXPECT_EQ(c, 'z');
    ::close(received);
}

// Open descriptors of the process, to see that a refused message leaves none behind.
int CountOpenDescriptors() {
    int count = 0;
    // F_GETFD fails for a number that is not open. Numbers from 1024 up are not seen, which is
    // enough for comparing two counts.
    for (int fd = 0; fd < 1024; ++fd) {
        count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
    return count;
}

// Sends one message with data bytes and, optionally, descriptors.
void SendRaw(int socket, const std::string& data, const std::vector<int>& fds) {
    iovec iov{const_cast<char*>(data.data()), data.size()};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * (fds.empty() ? 1 : fds.size())));
    if (!fds.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // The length leaves out the trailing padding that CMSG_SPACE includes: on 64-bit Linux one
        // descriptor has length 20 and space 24.
        header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    }
    ASSERT_EQ(::sendmsg(socket, &message, 0), static_cast<ssize_t>(data.size()));
}

// A good message is the byte 'D' with exactly one descriptor, and each case departs from that.
TEST_F(MoreUNIX, MalformedDescriptorMessagesAreRefusedAndLeaveNothingOpen) {
    int devNull = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(devNull, 0);
    struct Case {
        const char* what;
        std::string data;
        std::vector<int> fds;
    } cases[] = {
        {"another byte", "X", {}},
        {"'D' without a descriptor", "D", {}},
        {"another byte with a descriptor", "X", {devNull}},
        {"two descriptors", "D", {devNull, devNull}},
    };
    for (const Case& c : cases) {
        Pair p;
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, p.fd), 0);
        SendRaw(p.fd[0], c.data, c.fds);
        // Counted after sending, while the passed descriptors are in flight and have no number
        // here. One that the reader receives and does not close would raise the second count.
        const int before = CountOpenDescriptors();
        int received = -1;
        EXPECT_EQ(MoreUNIXReadDescriptor(p.fd[1], &received), EINVAL) << c.what;
        EXPECT_EQ(received, -1) << c.what;
        EXPECT_EQ(CountOpenDescriptors(), before) << c.what;
    }
    ::close(devNull);

    Pair closed;
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, closed.fd), 0);
    closed.closeEnd(0);
    int received = -1;
    // A peer that has gone is told apart from a malformed message: EPIPE, not EINVAL.
    EXPECT_EQ(MoreUNIXReadDescriptor(closed.fd[1], &received), EPIPE);
    EXPECT_EQ(received, -1);
}

// Copies a source of `size` bytes through a pipe and reports what arrived.
std::string CopyThroughPipe(std::size_t size) {
    TestSupport::TemporaryHome tree;
    std::string source = (tree.tree() / "source").string();
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The period of 26 divides no power of two, so losing or repeating a chunk of such a size
        // shifts the letters.
        content[i] = static_cast<char>('a' + i % 26);
    }
    std::ofstream(source, std::ios::binary) << content;
    // Both descriptors belong to regular files, and the source is read to its end.
    int in = ::open(source.c_str(), O_RDONLY);
    std::string dest = (tree.tree() / "dest").string();
    int out = ::open(dest.c_str(), O_WRONLY | O_CREAT, 0600);
    int err = MoreUNIXCopyDescriptorToDescriptor(in, out);
    ::close(in);
    ::close(out);
    std::ifstream copied(dest, std::ios::binary);
    std::string result((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>());
    // "err 0" means that the copy reported success but the bytes differ.
    return err == 0 && result == content ? "ok" : "err " + std::to_string(err);
}

TEST_F(MoreUNIX, CopiesStreamsOfEveryChunkShape) {
    // The sizes cover an empty source, a single byte, exactly kBufferSize bytes and a longer
    // stream.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kBufferSize, std::size_t{100000}}) {
        EXPECT_EQ(CopyThroughPipe(size), "ok") << size;
    }
}

TEST_F(MoreUNIX, CopyFileClearsSpecialBitsAndKeepsTimesToTheMicrosecond) {
    TestSupport::TemporaryHome tree;
    std::string source = (tree.tree() / "tool").string();
    std::string dest = (tree.tree() / "copy").string();
    std::ofstream(source) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(source.c_str(), 04755), 0);
    // The first entry is the access time, the second the modification time.
    timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    // With no umask, the mode checked below is the copy's own doing: 04755 becomes 0755 because
    // the set-user-ID bit is dropped.
    mode_t old = ::umask(0);
    EXPECT_EQ(MoreUNIXCopyFile(source.c_str(), dest.c_str()), 0);
    ::umask(old);
    struct stat sb {};
    ASSERT_EQ(::stat(dest.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0755u);
    EXPECT_EQ(sb.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(sb.st_mtim.tv_nsec, 987654000);
    // 123456789 ns is cut to 123456 microseconds. Rounding would give 123457, which the
    // modification time could not show, as 987654321 gives 987654 either way.
    EXPECT_EQ(sb.st_atim.tv_nsec, 123456000);

    std::string missing = (tree.tree() / "missing").string();
    std::string nothing = (tree.tree() / "nothing").string();
    EXPECT_EQ(MoreUNIXCopyFile(missing.c_str(), nothing.c_str()), ENOENT);
    // A failed copy must not leave an empty destination behind.
    EXPECT_NE(::access(nothing.c_str(), F_OK), 0);
}

TEST_F(MoreUNIX, ExecutablePathAnswersASizeQuery) {
    uint32_t size = 0;
    EXPECT_EQ(MoreGetExecutablePath(nullptr, &size), -1);
    char expected[4096];
    // One byte is kept back because readlink writes no terminating null.
    ssize_t length = ::readlink("/proc/self/exe", expected, sizeof(expected) - 1);
    ASSERT_GT(length, 0);
    expected[length] = '\0';
    // The size includes the terminating null, so a path of 20 characters needs 21.
    EXPECT_EQ(size, static_cast<uint32_t>(length) + 1);
    std::vector<char> path(size);
    uint32_t exact = size;
    EXPECT_EQ(MoreGetExecutablePath(path.data(), &exact), 0);
    EXPECT_STREQ(path.data(), expected);
    uint32_t shortBy1 = size - 1;
    EXPECT_EQ(MoreGetExecutablePath(path.data(), &shortBy1), -1);
    // A buffer one byte short fails, and the size is raised again to what is needed.
    EXPECT_EQ(shortBy1, size);
}

TEST(MoreCFQ, NullResultsAreStatuses) {
    // A null result carries no reason, so it maps to the general Core Foundation error, while any
    // object counts as success.
    EXPECT_EQ(CFQError(nullptr), coreFoundationUnknownErr);
    EXPECT_EQ(CFQError(kCFBooleanTrue), noErr);
    EXPECT_EQ(CFQErrorBoolean(false), coreFoundationUnknownErr);
    EXPECT_EQ(CFQErrorBoolean(true), noErr);
    CFQRelease(nullptr);
    CFMutableArrayRef array = nullptr;
    ASSERT_EQ(CFQArrayCreateMutable(&array), noErr);
    ASSERT_NE(array, nullptr);
    CFStringRef element = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
    CFArrayAppendValue(array, element);
    // One reference is the creator's and one the array's. Releasing the array drops its own, and
    // the last CFQRelease gives up the creator's.
    EXPECT_EQ(CFGetRetainCount(element), 2) << "elements are retained";
    CFQRelease(array);
    CFQRelease(element);
}

} // namespace
