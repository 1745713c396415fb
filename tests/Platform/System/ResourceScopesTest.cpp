/*
 * Checks that objects holding a descriptor, a mapping, the umask or a file lock give it back when
 * their scope ends. Each test lets an inner scope close and then asks from outside: fcntl,
 * mincore, umask or a competing lock shows whether it is gone. The lock test plays two processes
 * by opening one file twice.
 */
#include "System/FileDescriptor.h"
#include "System/FileLock.h"
#include "System/MappedMemory.h"
#include "System/UmaskScope.h"

#include "ErrorCode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace Platform;
using TestSupport::errorCodeOf;

TEST(FileDescriptor, ClosesOnceAndMovesOwnership) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        FileDescriptor a(raw);
        FileDescriptor b = std::move(a);
        EXPECT_FALSE(a.isValid());
        EXPECT_EQ(b.get(), raw);
    }
    // Nothing was opened since, so the number is not in use again and the call fails only because
    // the descriptor was closed.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

TEST(MappedMemory, UnmapsWhenItGoes) {
    FileDescriptor fd(::memfd_create("mapped-memory-test", MFD_CLOEXEC));
    ASSERT_TRUE(fd);
    // A new memfd is empty; touching a mapped page beyond the file's end would raise SIGBUS.
    ASSERT_EQ(::ftruncate(fd.get(), 4096), 0);
    void* address = nullptr;
    {
        auto mapped = MappedMemory::map(fd.get(), 4096, PROT_READ | PROT_WRITE);
        ASSERT_FALSE(mapped.isError());
        MappedMemory m = mapped.releaseValue();
        ASSERT_TRUE(m.isValid());
        std::memset(m.address(), 0xAB, 16);
        address = m.address();
        unsigned char vec = 0;
        EXPECT_EQ(::mincore(address, 4096, &vec), 0);
    }
    unsigned char vec = 0;
    EXPECT_EQ(::mincore(address, 4096, &vec), -1); // ENOMEM: no longer mapped
}

TEST(UmaskScope, RestoresTheOldMask) {
    // Starts from a known mask and keeps the process's own for the last line to restore.
    mode_t before = ::umask(022);
    {
        UmaskScope scope(0);
        EXPECT_EQ(scope.oldMask(), 022u);
        // Reading the mask means setting it; 0 leaves the scope's value unchanged.
        EXPECT_EQ(::umask(0), 0u);
    }
    EXPECT_EQ(::umask(before), 022u);
}

namespace {

// Two open file descriptions of one file, as two processes would have.
struct TwoOpenings {
    TwoOpenings()
        : first(::memfd_create("file-lock-test", MFD_CLOEXEC)),
          second(::open(("/proc/self/fd/" + std::to_string(first.get())).c_str(),
                        O_RDWR | O_CLOEXEC)) {}
    // Must stay declared before second, whose initializer uses this descriptor: members are set up
    // in the order of declaration.
    FileDescriptor first;
    FileDescriptor second;
};

} // namespace

TEST(FileLock, ReadersShareAWriterExcludesAndTheScopeLetsGo) {
    TwoOpenings file;
    ASSERT_TRUE(file.first && file.second);
    {
        auto reading = FileLock::acquire(file.first.get(), FileLock::Kind::Shared);
        auto alsoReading = FileLock::acquire(file.second.get(), FileLock::Kind::Shared);
        ASSERT_EQ(errorCodeOf(reading), 0);
        ASSERT_EQ(errorCodeOf(alsoReading), 0);
        EXPECT_TRUE(reading->isHeld() && alsoReading->isHeld());
    }
    // Granted only because both shared locks went with the scope above.
    auto writing = FileLock::acquire(file.first.get(), FileLock::Kind::Exclusive);
    ASSERT_EQ(errorCodeOf(writing), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorCodeOf(FileLock::acquire(file.second.get(), FileLock::Kind::Shared,
                                            std::chrono::milliseconds(100))),
              ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // Just kept waiting the full bound: the next wait on that file only tries.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(errorCodeOf(FileLock::acquire(file.second.get(), FileLock::Kind::Exclusive)),
              ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(50));
    writing->reset();
    // The earlier timeout does not count against this call: once the lock is free, a single try
    // gets it.
    auto blocked = FileLock::acquire(file.second.get(), FileLock::Kind::Exclusive);
    EXPECT_EQ(errorCodeOf(blocked), 0);
}
