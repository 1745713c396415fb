// The restart Apple event against a private D-Bus daemon with a recording stand-in of
// logind: no test here restarts anything.

#include <Carbon/AppleEvents.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "PipedProcess.h"
#include "TemporaryHome.h"

using namespace std::chrono_literals;
using TestSupport::PipedProcess;

namespace {

struct Event {
    AEEventClass eventClass = kCoreEventClass;
    AEEventID eventID = kAERestart;
    ProcessSerialNumber target{0, kSystemProcess};
    DescType targetType = typeProcessSerialNumber;
};

// Builds, sends and disposes of the event as the uninstaller does; the first failure wins.
OSErr Send(AESendMode mode, const Event& e = Event{}) {
    // Both start as null descriptors, which AEDisposeDesc accepts, so the disposal below works
    // even when a creation step failed and left one of them unfilled.
    AEAddressDesc target{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr};
    OSErr err = AECreateDesc(e.targetType, &e.target, sizeof(e.target), &target);
    if (err == noErr) {
        err = AECreateAppleEvent(e.eventClass, e.eventID, &target, kAutoGenerateReturnID,
                                 kAnyTransactionID, &event);
    }
    if (err == noErr) {
        err = AESend(&event, nullptr, mode, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
    }
    OSErr disposed = AEDisposeDesc(&target);
    // A disposal result counts only if nothing failed earlier: a send that gives
    // errAEEventNotHandled followed by two clean disposals still returns errAEEventNotHandled.
    err = err != noErr ? err : disposed;
    disposed = AEDisposeDesc(&event);
    return err != noErr ? err : disposed;
}

class AppleEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        // With unix:dir= the daemon picks the socket's name itself, so the address is known only
        // once it is printed, here to descriptor 3. --nofork keeps the daemon as the direct child,
        // which fBus then controls.
        fBus.emplace(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--session", "--nofork", "--nosyslog",
            "--address=unix:dir=" + fHome.tree().string(), "--print-address=3"});
        std::optional<std::string> address = fBus->nextLine(10s);
        ASSERT_TRUE(address && !address->empty());
        fAddress = *address;
        const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        // Copied into a string because setenv below may invalidate the pointer from getenv. The
        // optional keeps an unset variable apart from one set to an empty value, so TearDown can
        // restore either.
        fOldAddress = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", fAddress.c_str(), 1);
    }
    void TearDown() override {
        if (fOldAddress) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", fOldAddress->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }

    PipedProcess& startLogind(bool refuse = false) {
        std::vector<std::string> argv{FAKE_LOGIND_PATH, fAddress};
        if (refuse) {
            argv.push_back("refuse");
        }
        fLogind.emplace(argv);
        EXPECT_EQ(fLogind->nextLine(10s), std::optional<std::string>("ready"));
        return *fLogind;
    }

    TestSupport::TemporaryHome fHome;
    std::optional<PipedProcess> fBus;
    std::optional<PipedProcess> fLogind;
    std::string fAddress;
    std::optional<std::string> fOldAddress;
};

TEST_F(AppleEventsTest, TheRestartEventAsksLogindToRebootWithOrWithoutInteraction) {
    PipedProcess& logind = startLogind();
    struct Case {
        AESendMode mode;
        const char* call;
    } cases[] = {
        {kAENoReply | kAEAlwaysInteract, "Reboot interactive=1 allow-interactive-authorization=1"},
        {kAEWaitReply | kAECanInteract, "Reboot interactive=1 allow-interactive-authorization=1"},
        {kAEWaitReply | kAENeverInteract, "Reboot interactive=0 allow-interactive-authorization=0"},
    };
    // Only kAENeverInteract turns interaction off; kAECanInteract gives the same call as
    // kAEAlwaysInteract. Reading one line per send keeps each call paired with its own case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(Send(c.mode), noErr);
        EXPECT_EQ(logind.nextLine(10s), std::optional<std::string>(c.call));
    }
}

TEST_F(AppleEventsTest, ARefusalIsReportedOnlyWhenTheAnswerIsAwaited) {
    PipedProcess& logind = startLogind(true);
    EXPECT_EQ(Send(kAEWaitReply | kAEAlwaysInteract), errAEEventNotHandled);
    // The call still arrives when it is refused. Reading its line here leaves the next read to
    // prove that the second event arrived too.
    EXPECT_TRUE(logind.nextLine(10s));
    EXPECT_EQ(Send(kAENoReply | kAEAlwaysInteract), noErr);
    EXPECT_TRUE(logind.nextLine(10s));
}

TEST_F(AppleEventsTest, WithoutLogindOrWithoutABusTheConnectionIsInvalid) {
    // The bus is running but no logind has been started on it. Even kAENoReply reports this,
    // unlike a refusal.
    EXPECT_EQ(Send(kAENoReply | kAEAlwaysInteract), connectionInvalid);
    EXPECT_EQ(Send(kAEWaitReply | kAEAlwaysInteract), connectionInvalid);
    // No socket exists at this path, so the connection itself fails. TearDown puts the earlier
    // address back.
    std::string nowhere = "unix:path=" + (fHome.tree() / "no-bus").string();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str(), 1);
    EXPECT_EQ(Send(kAENoReply | kAEAlwaysInteract), connectionInvalid);
}

TEST_F(AppleEventsTest, OtherEventsAndTargetsNeverReachLogind) {
    PipedProcess& logind = startLogind();
    // Each event differs from the default restart in one field, so its error can come only from
    // that field.
    Event quit;
    quit.eventID = FOUR_CHAR_CODE("quit");
    Event otherClass;
    otherClass.eventClass = FOUR_CHAR_CODE("misc");
    Event noProcess;
    noProcess.target = ProcessSerialNumber{0, 7};
    Event wrongType;
    wrongType.targetType = typeNull;
    const AESendMode mode = kAEWaitReply | kAEAlwaysInteract;
    EXPECT_EQ(Send(mode, quit), errAEEventNotHandled);
    EXPECT_EQ(Send(mode, otherClass), errAEEventNotHandled);
    EXPECT_EQ(Send(mode, noProcess), procNotFound);
    EXPECT_EQ(Send(mode, wrongType), errAEWrongDataType);
    // The "ready" line was consumed in startLogind(), so any line within this time would be a call
    // that got through.
    EXPECT_FALSE(logind.hasLine(200ms));
}

TEST(AppleEventDescriptorsTest, BadArgumentsAndDisposedDescriptorsAreRefused) {
    AEDesc desc{typeNull, nullptr};
    int data = 7;
    EXPECT_EQ(AECreateDesc(typeProcessSerialNumber, &data, -1, &desc), paramErr);
    EXPECT_EQ(AECreateDesc(typeProcessSerialNumber, nullptr, 4, &desc), paramErr);
    EXPECT_EQ(AECreateDesc(typeProcessSerialNumber, &data, 4, nullptr), paramErr);
    // The refused calls left desc a null descriptor, and disposing of one is no error.
    EXPECT_EQ(AEDisposeDesc(&desc), noErr);

    AppleEvent event{typeNull, nullptr};
    EXPECT_EQ(AECreateAppleEvent(kCoreEventClass, kAERestart, &desc, kAutoGenerateReturnID,
                                 kAnyTransactionID, &event),
              errAENotAEDesc);
    EXPECT_EQ(AESend(nullptr, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr,
                     nullptr),
              paramErr);
    // The creation above was refused, so event is still null and cannot be sent.
    EXPECT_EQ(
        AESend(&event, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr),
        errAENotAEDesc);
    EXPECT_EQ(AEDisposeDesc(nullptr), paramErr);
}

} // namespace
