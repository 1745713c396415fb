#include "System/FileDescriptor.h"
#include "System/MappedMemory.h"
#include "System/UmaskScope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace Platform;

TEST(FileDescriptor, ClosesOnceAndMovesOwnership) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        FileDescriptor a(raw);
        FileDescriptor b = std::move(a);
        EXPECT_FALSE(a.isValid());
        EXPECT_EQ(b.get(), raw);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

TEST(MappedMemory, UnmapsWhenItGoes) {
    FileDescriptor fd(::memfd_create("mapped-memory-test", MFD_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), 4096), 0);
    void* address = nullptr;
    {
        MappedMemory m = MappedMemory::map(fd.get(), 4096, PROT_READ | PROT_WRITE);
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
    mode_t before = ::umask(022);
    {
        UmaskScope scope(0);
        EXPECT_EQ(scope.oldMask(), 022u);
        EXPECT_EQ(::umask(0), 0u);
    }
    EXPECT_EQ(::umask(before), 022u);
}
