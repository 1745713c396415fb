// The one result type: what TRY hands on, what it gives, and the text of an error.

#include <System/ErrorOr.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using Platform::Error;
using Platform::ErrorOr;

ErrorOr<int> openForReading(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Error::fromErrno(std::string("open ") + path);
    }
    return fd;
}

// Closes what it opened; an error passes through with nothing else run.
ErrorOr<std::string> firstByteOf(const char* path, int& steps) {
    // On an error TRY returns from this function at once, so steps counts only the calls whose
    // open succeeded.
    const int fd = TRY(openForReading(path));
    ++steps;
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    ::close(fd);
    if (got < 0) {
        return Error::fromErrno("read");
    }
    // got is 0 or 1 here: an empty file gives an empty string, not an error.
    return std::string(static_cast<size_t>(got), byte);
}

// The error passes from an ErrorOr of a string to one of void; the bytes read are dropped.
ErrorOr<void> both(const char* first, const char* second, int& steps) {
    TRY(firstByteOf(first, steps));
    TRY(firstByteOf(second, steps));
    return {};
}

TEST(ErrorOr, TryHandsTheFirstErrorOnAndRunsNothingAfterIt) {
    int steps = 0;
    const ErrorOr<void> result = both("/proc/self/stat", "/no/such/file", steps);
    ASSERT_TRUE(result.isError());
    // The first file was opened and counted; the second failed in openForReading, before the
    // increment.
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(result.error().code(), ENOENT);
    EXPECT_EQ(result.error().context(), "open /no/such/file");
    EXPECT_EQ(result.error().message(), "open /no/such/file: No such file or directory");

    steps = 0;
    EXPECT_FALSE(both("/proc/self/stat", "/proc/self/stat", steps).isError());
    EXPECT_EQ(steps, 2);
}

TEST(ErrorOr, HoldsValuesThatOnlyMoveAndCodesOfEitherSign) {
    ErrorOr<std::unique_ptr<int>> owned = std::make_unique<int>(7);
    ASSERT_FALSE(owned.isError());
    EXPECT_EQ(**owned, 7);
    // The pointer is moved out, since a unique_ptr cannot be copied.
    const std::unique_ptr<int> taken = owned.releaseValue();
    EXPECT_EQ(*taken, 7);

    // Some libraries return a negative errno value, others a positive one; fromCode stores both as
    // the positive code.
    EXPECT_EQ(Error::fromCode(-EBUSY, "snd_ctl_open").code(), EBUSY);
    EXPECT_EQ(Error::fromCode(EBUSY, "flock").code(), EBUSY);
    // within puts its text before the context already there, so the outermost caller is read
    // first.
    EXPECT_EQ(Error::fromCode(EIO, "write").within("card 1").message(),
              "card 1: write: Input/output error");
    const ErrorOr<int> failed = Error::fromCode(EPERM, "");
    EXPECT_EQ(failed.valueOr(-1), -1);
    EXPECT_EQ(failed.error().message(), "Operation not permitted");
}

} // namespace
