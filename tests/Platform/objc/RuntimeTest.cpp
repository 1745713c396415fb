// Selectors and class descriptions: names interned once, methods found through the
// superclasses, outlets filled only with objects of their class, messages that do not fit
// refused, and classes created by name.

#include "objc/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using Platform::ObjC::ClassNamed;
using Platform::ObjC::ClassOf;
using Platform::ObjC::Perform;
using Platform::ObjC::RespondsToSelector;

// The methods append to calls, so a test can tell which of them ran, in what order and with which
// arguments.
class RuntimeBase : public NSObject {
    OBJC_INTERFACE(RuntimeBase);

public:
    // adopt takes over the reference the new object starts with and adds none, so the count is 1
    // while one Retained holds it.
    static Retained<RuntimeBase> init() { return Retained<RuntimeBase>::adopt(new RuntimeBase()); }
    virtual void Changed(NSObject* sender) {
        calls.push_back(sender == this ? "base self" : "base");
    }
    void Tick() { calls.push_back("tick"); }
    // " ok" is added only when both pointers are the receiver, so one string shows that all three
    // arguments arrived in their places.
    void Handler(RuntimeBase* sheet, int code, void* info) {
        calls.push_back("handler " + std::to_string(code) +
                        (sheet == this && info == this ? " ok" : ""));
    }
    std::vector<std::string> calls;
    RuntimeBase* fPeer = nil;

protected:
    RuntimeBase() = default;
};

class RuntimeDerived : public RuntimeBase {
    OBJC_INTERFACE(RuntimeDerived);

public:
    static Retained<RuntimeDerived> init() {
        return Retained<RuntimeDerived>::adopt(new RuntimeDerived());
    }
    void Changed(NSObject*) override { calls.push_back("derived"); }
    void Extra() { calls.push_back("extra"); }
};

// Describes nothing of its own.
class RuntimeUndescribed : public RuntimeDerived {};

// No kin of RuntimeBase, so the fPeer outlet must refuse it.
class RuntimeOther : public NSObject {};

// A selector has one colon for each parameter of its method: none for Tick, three for Handler. A
// mismatch stops the program, as the death test below shows.
OBJC_IMPLEMENTATION(RuntimeBase, NSObject) {
    method("Changed:", &RuntimeBase::Changed);
    method("Tick", &RuntimeBase::Tick);
    method("Handler:returnCode:contextInfo:", &RuntimeBase::Handler);
    outlet("fPeer", &RuntimeBase::fPeer);
}

// Changed: is not repeated here. It is found in RuntimeBase's description, and calling through the
// pointer to a virtual member reaches the override.
OBJC_IMPLEMENTATION(RuntimeDerived, RuntimeBase) {
    method("Extra", &RuntimeDerived::Extra);
}

namespace {

TEST(ObjCRuntime, SelectorsAreInternedWithTheirArgumentCounts) {
    // One name gives one SEL, so selectors are compared as pointers. The colon is part of the
    // name, which makes the next two differ.
    EXPECT_EQ(SELECTOR(SliderChanged:), sel_registerName("SliderChanged:"));
    EXPECT_NE(SELECTOR(SliderChanged:), SELECTOR(SliderChanged));
    EXPECT_STREQ(sel_getName(SELECTOR(checkRestartSheetDidEnd:returnCode:contextInfo:)),
                 "checkRestartSheetDidEnd:returnCode:contextInfo:");
    EXPECT_EQ(sel_getArgumentCount(SELECTOR(checkRestartSheetDidEnd:returnCode:contextInfo:)), 3u);
    EXPECT_EQ(sel_getArgumentCount(SELECTOR(MaintainConnectionToDevice)), 0u);
    EXPECT_STREQ(sel_getName(nullptr), "<null selector>");
}

TEST(ObjCRuntime, MessagesFindTheMostDerivedMethod) {
    Retained<RuntimeDerived> derived = RuntimeDerived::init();
    EXPECT_TRUE(Perform(derived.get(), SELECTOR(Changed:), derived.get()));
    EXPECT_TRUE(Perform(derived.get(), SELECTOR(Tick)));
    EXPECT_TRUE(Perform(derived.get(), SELECTOR(Extra)));
    // A selector without a colon may be sent with one argument (a timer's).
    EXPECT_TRUE(Perform(derived.get(), SELECTOR(Tick), derived.get()));
    EXPECT_TRUE(Perform(derived.get(), SELECTOR(Handler:returnCode:contextInfo:), derived.get(), -1,
                        derived.get()));
    // The first entry is the override's. "tick" stands twice because the second sending's extra
    // argument was dropped.
    EXPECT_THAT(derived->calls,
                testing::ElementsAre("derived", "tick", "extra", "tick", "handler -1 ok"));
    Retained<RuntimeBase> base = RuntimeBase::init();
    // Lookup goes from a class up to its superclasses, never down to a subclass.
    EXPECT_FALSE(RespondsToSelector(base.get(), SELECTOR(Extra)));
    EXPECT_TRUE(RespondsToSelector(base.get(), SELECTOR(Changed:)));
}

TEST(ObjCRuntime, AnUndescribedSubclassAnswersAsItsNearestDescribedClass) {
    auto object = Retained<RuntimeUndescribed>::adopt(new RuntimeUndescribed());
    EXPECT_EQ(ClassOf(object.get()), ClassNamed("RuntimeDerived"));
    EXPECT_TRUE(Perform(object.get(), SELECTOR(Extra)));
}

TEST(ObjCRuntime, WhatDoesNotFitIsRefused) {
    Retained<RuntimeBase> base = RuntimeBase::init();
    // Refusals are reported on stderr, so the capture has to start before the first of them.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Perform(nullptr, SELECTOR(Tick)));
    EXPECT_FALSE(Perform(base.get(), SELECTOR(NoSuchMessage:), base.get()));
    // Three arguments are expected and one is given. Too few are refused, unlike the one extra
    // that Tick accepts.
    EXPECT_FALSE(Perform(base.get(), SELECTOR(Handler:returnCode:contextInfo:), base.get()));
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_THAT(text, testing::HasSubstr("RuntimeBase does not answer NoSuchMessage:"));
    EXPECT_THAT(text, testing::HasSubstr("was sent Handler:returnCode:contextInfo: with 1"));
    EXPECT_TRUE(base->calls.empty());
}

TEST(ObjCRuntime, OutletsTakeOnlyObjectsOfTheirClass) {
    Retained<RuntimeBase> base = RuntimeBase::init();
    Retained<RuntimeDerived> derived = RuntimeDerived::init();
    auto other = Retained<RuntimeOther>::adopt(new RuntimeOther());
    // The outlet is described in RuntimeBase and found here through the subclass's description.
    const Platform::ObjC::Outlet* peer = ClassOf(derived.get())->outletNamed("fPeer");
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(peer->assign(derived.get(), base.get()));
    EXPECT_EQ(derived->fPeer, base.get());
    // A refused assignment returns false and leaves the earlier object in the outlet.
    EXPECT_FALSE(peer->assign(derived.get(), other.get()));
    EXPECT_EQ(derived->fPeer, base.get());
    EXPECT_EQ(ClassOf(derived.get())->outletNamed("fNothing"), nullptr);
    // Outlets hold no reference.
    EXPECT_EQ(base->retainCount(), 1u);
}

TEST(ObjCRuntime, ClassesAreCreatedByName) {
    const Platform::ObjC::ClassDescription* derived = ClassNamed("RuntimeDerived");
    ASSERT_NE(derived, nullptr);
    EXPECT_TRUE(derived->isSubclassOf(ClassNamed("RuntimeBase")));
    EXPECT_TRUE(derived->isSubclassOf(ClassNamed("NSObject")));
    EXPECT_FALSE(ClassNamed("RuntimeBase")->isSubclassOf(derived));
    // create returns a plain NSObject reference, so the cast checks which class was really made.
    Retained<NSObject> made = derived->create();
    EXPECT_NE(dynamic_cast<RuntimeDerived*>(made.get()), nullptr);
    EXPECT_FALSE(derived->canCreateWithBundle());
    EXPECT_EQ(ClassNamed("NoSuchClass"), nullptr);
}

// Has no OBJC_IMPLEMENTATION: its faulty description is built by hand inside EXPECT_DEATH, so only
// the child process stops.
class RuntimeMismatched : public NSObject {
public:
    void Changed(NSObject*) {}
};

TEST(ObjCRuntimeDeathTest, AMethodWhoseArgumentsDoNotMatchItsSelectorStopsTheProgram) {
    EXPECT_DEATH(
        {
            Platform::ObjC::ClassDescription description(
                "RuntimeMismatched", typeid(RuntimeMismatched), typeid(NSObject),
                [](NSObject*) { return false; });
            struct Builder : Platform::ObjC::ClassBuilderBase<RuntimeMismatched> {
                using ClassBuilderBase::ClassBuilderBase;
                // "Changed" has no colon and so stands for 0 arguments, while the method takes 1.
                void describe() { method("Changed", &RuntimeMismatched::Changed); }
            } builder(description);
            builder.describe();
        },
        "class RuntimeMismatched, Changed: the method's arguments do not match");
}

} // namespace
