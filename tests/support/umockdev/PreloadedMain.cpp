// The main() of a test that builds a umockdev test bed: it starts again under umockdev's
// preload (UmockdevPreload.h), then runs GoogleTest.

#include "UmockdevPreload.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // When exec fails the tests run as they are and the bed's own checks say so.
    TestSupport::UmockdevPreload::restartUnderPreload(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
