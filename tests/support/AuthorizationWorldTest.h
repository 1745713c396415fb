#pragma once

// A test that runs in an authorization world of its own, skipped where none can be made
// (not root). A fixture that sets up more calls this SetUp first and returns when it
// skipped.

#include "AuthorizationWorld.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace TestSupport {

class AuthorizationWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = AuthorizationWorld::whyUnavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        fWorld = std::make_unique<AuthorizationWorld>();
    }
    AuthorizationWorld& world() { return *fWorld; }

    std::unique_ptr<AuthorizationWorld> fWorld;
};

} // namespace TestSupport
