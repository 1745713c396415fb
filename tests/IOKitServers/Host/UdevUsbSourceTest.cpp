// The USB devices as the source reads them from udev inside a umockdev test bed, here
// for what only the source itself shows: a monitor that overflowed (ENOBUFS) lost the
// uevents of devices that came and went, and the source looks at the whole bus again;
// and when a device is announced, on times the test gives: once probed or at its settle
// time, again after a reset (at a uevent since the reset that shows it probed, else at
// the settle time), as it was after a reset that failed, never once gone, and a second
// after a reading that ran short of descriptors.

#include "UdevUsbSource.h"
#include "UmockdevTestbed.h"
#include "UsbAudioSysfs.h"
#include "UsbHubSysfs.h"

#include <gtest/gtest.h>

#include <System/FileDescriptor.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace {

using IOKitServer::UdevUsbSource;
using IOKitServer::UsbDeviceState;

bool Contains(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST(UdevUsbSource, AnOverflowedMonitorLooksAtTheWholeBusAgain) {
    TestSupport::UmockdevTestbed bed;
    const TestSupport::UsbHubSysfs root;
    bed.add(root.device());
    TestSupport::UsbAudioSysfs leaving;
    leaving.ports = "1";
    leaving.devnum = 3;
    bed.add(leaving.device());
    bed.add(leaving.interfaces("usbfs"));

    std::vector<std::string> arrived;
    std::vector<std::string> departed;
    bool overflow = false;
    UdevUsbSource source({[&](const UsbDeviceState& state, bool) {
                              arrived.push_back(state.syspath);
                              return true;
                          },
                          {},
                          [&](const std::string& syspath) { departed.push_back(syspath); }},
                         60, [&](udev_monitor* monitor) -> udev_device* {
                             if (overflow) {
                                 overflow = false;
                                 errno = ENOBUFS;
                                 return nullptr;
                             }
                             return udev_monitor_receive_device(monitor);
                         });
    const auto opened = source.open(0);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(Contains(arrived, root.syspath()));
    ASSERT_TRUE(Contains(arrived, leaving.syspath()));

    // Their uevents are the ones the kernel dropped.
    const TestSupport::UsbAudioSysfs coming;
    bed.add(coming.device());
    bed.add(coming.interfaces("usbfs"));
    bed.remove(leaving.syspath());
    bed.removeNode(leaving.usbNode());
    overflow = true;
    source.readEvents(1);

    EXPECT_TRUE(Contains(arrived, coming.syspath()));
    EXPECT_EQ(departed, std::vector<std::string>{leaving.syspath()});
    EXPECT_FALSE(source.state(leaving.syspath()));
    EXPECT_TRUE(source.state(root.syspath()));
}

// The source with the root hub and, once plugged, a Velto below it; what the source tells
// its listener, in order: "a" an arrival (then 1 if settled, else 0), "c" a change, "d" a
// departure.
class UdevUsbSourceTimes : public ::testing::Test {
protected:
    static constexpr double kSettle = 2;

    void SetUp() override {
        fBed.add(fRoot.device());
        const auto opened = fSource.open(0);
        ASSERT_TRUE(opened) << opened.error().message();
        ASSERT_EQ(take(), "a0 "); // the root hub, probed
    }

    std::string take() { return std::exchange(fLog, {}); }
    // The Velto appears on the bus, its interfaces not yet bound.
    void plug() {
        fBed.add(fVelto.device());
        fBed.add(fVelto.interfaces(""));
        fBed.uevent(fVelto.syspath(), "add");
    }
    // The USB audio driver takes it: its card first (without `withCard`, not yet), then
    // the interfaces' binds.
    void bindAudio(bool withCard = true) {
        if (withCard && !fHasCard) {
            fBed.add(fVelto.soundCard());
            fBed.uevent(fVelto.cardPath(), "add");
            fHasCard = true;
        }
        for (int number = 0; number < 2 && !fBound; ++number) {
            fBed.setLink(fVelto.interfacePath(number), "driver",
                         "../../../../../../bus/usb/drivers/snd-usb-audio");
            fBed.uevent(fVelto.interfacePath(number), "bind");
        }
        fBound = true;
    }
    void unbind() {
        for (int number = 0; number < 2; ++number) {
            fBed.removeLink(fVelto.interfacePath(number), "driver");
            fBed.uevent(fVelto.interfacePath(number), "unbind");
        }
        fBound = false;
    }
    // The Velto plugged and announced, probed, at `t`.
    void announcedAt(double t) {
        plug();
        bindAudio();
        fSource.readEvents(t);
        ASSERT_EQ(take(), "a0 ");
    }
    std::string velto() const { return fVelto.syspath(); }

    TestSupport::UmockdevTestbed fBed;
    const TestSupport::UsbHubSysfs fRoot;
    TestSupport::UsbAudioSysfs fVelto;
    bool fHasCard = false;
    bool fBound = false;
    std::string fLog;
    // What the listener answers to an arrival (whether its card opened).
    bool fTakes = true;
    UdevUsbSource fSource{{[this](const UsbDeviceState&, bool settled) {
                               fLog += settled ? "a1 " : "a0 ";
                               return fTakes;
                           },
                           [this](const UsbDeviceState&) {
                               fLog += "c ";
                               return true;
                           },
                           [this](const std::string&) { fLog += "d "; }},
                          kSettle};
};

TEST_F(UdevUsbSourceTimes, AHalfProbedDeviceIsAnnouncedAtItsSettleTime) {
    plug();
    fSource.readEvents(0.5);
    EXPECT_EQ(take(), "");
    EXPECT_EQ(fSource.nextDeadline(), 0.5 + kSettle);
    fSource.runDue(2.4);
    EXPECT_EQ(take(), "");
    fSource.runDue(2.5);
    EXPECT_EQ(take(), "a1 ");
    EXPECT_EQ(fSource.nextDeadline(), std::nullopt);
    // Its drivers bound later are a change.
    bindAudio();
    fSource.readEvents(3);
    EXPECT_EQ(take(), "c ");
}

TEST_F(UdevUsbSourceTimes, ADeviceIsAnnouncedAsSoonAsItIsProbed) {
    plug();
    fSource.readEvents(0.5);
    // Under the audio driver, but its card not made yet: not probed.
    bindAudio(false);
    fSource.readEvents(1);
    EXPECT_EQ(take(), "");
    bindAudio();
    fSource.readEvents(1.5);
    EXPECT_EQ(take(), "a0 ");
    fSource.runDue(10);
    EXPECT_EQ(take(), "");
}

TEST_F(UdevUsbSourceTimes, AnArrivalNotTakenIsOfferedAgainAtTheNextUeventAndAtTheSettleTime) {
    fTakes = false;
    plug();
    bindAudio();
    fSource.readEvents(0.5);
    EXPECT_EQ(take(), "a0 ");
    fBed.uevent(fVelto.syspath(), "change");
    fSource.readEvents(1);
    EXPECT_EQ(take(), "a0 ");
    fTakes = true;
    fSource.runDue(2.5);
    EXPECT_EQ(take(), "a1 ");
    fBed.uevent(fVelto.syspath(), "change");
    fSource.readEvents(3);
    EXPECT_EQ(take(), ""); // taken, and nothing changed
}

TEST_F(UdevUsbSourceTimes, AResetDeviceComesBackWhenAUeventShowsItProbedElseAtTheSettleTime) {
    enum class Rebound { AfterTheReset, DuringTheReset, Never };
    for (const Rebound rebound :
         {Rebound::AfterTheReset, Rebound::DuringTheReset, Rebound::Never}) {
        SCOPED_TRACE(static_cast<int>(rebound));
        const double t = static_cast<int>(rebound) * 10;
        if (rebound == Rebound::AfterTheReset) {
            announcedAt(t + 0.5);
        }
        fSource.beginReset(velto());
        if (rebound != Rebound::Never) {
            // The kernel's reset: the interfaces let go, held from the listener.
            unbind();
            fSource.readEvents(t + 1);
        }
        if (rebound == Rebound::DuringTheReset) {
            bindAudio();
            fSource.readEvents(t + 1.1);
        }
        EXPECT_EQ(take(), "");
        fSource.endReset(velto(), t + 1.2, true);
        if (rebound == Rebound::DuringTheReset) {
            EXPECT_EQ(take(), "a0 ");
            continue;
        }
        EXPECT_EQ(take(), "");
        if (rebound == Rebound::AfterTheReset) {
            bindAudio();
            fSource.readEvents(t + 1.5);
            EXPECT_EQ(take(), "a0 ");
            continue;
        }
        // No uevent since the reset: udev still shows the device as it was, bound, which
        // it may no longer be; it is taken as udev shows it at the settle time.
        fSource.runDue(t + 1.2 + kSettle - 0.01);
        EXPECT_EQ(take(), "");
        fSource.runDue(t + 1.2 + kSettle);
        EXPECT_EQ(take(), "a1 ");
    }
}

TEST_F(UdevUsbSourceTimes, AResetThatFailedLeavesTheDeviceWithWhatChangedMeanwhile) {
    announcedAt(0.5);
    fSource.beginReset(velto());
    unbind();
    fSource.readEvents(1);
    EXPECT_EQ(take(), "");
    fSource.endReset(velto(), 1.2, false);
    EXPECT_EQ(take(), "c ");
    ASSERT_TRUE(fSource.state(velto()));
    EXPECT_EQ(fSource.state(velto())->boundInterfaces, 0);
    fSource.runDue(10);
    EXPECT_EQ(take(), "");
}

TEST_F(UdevUsbSourceTimes, ADeviceGoneDuringItsResetWindowStaysGone) {
    announcedAt(0.5);
    for (const bool resetEnded : {false, true}) {
        SCOPED_TRACE(resetEnded);
        const double t = resetEnded ? 10 : 0;
        if (resetEnded) {
            // Back on the bus, as it was.
            fBed.uevent(velto(), "add");
            fSource.readEvents(t + 0.5);
            ASSERT_EQ(take(), "a0 ");
        }
        fSource.beginReset(velto());
        if (resetEnded) {
            fSource.endReset(velto(), t + 1, true);
        }
        fBed.uevent(velto(), "remove");
        fSource.readEvents(t + 1.5);
        EXPECT_EQ(take(), "d ");
        fSource.endReset(velto(), t + 2, !resetEnded);
        fSource.runDue(t + 1 + kSettle);
        EXPECT_EQ(take(), "");
        EXPECT_FALSE(fSource.state(velto()));
        EXPECT_EQ(fSource.nextDeadline(), std::nullopt);
    }
}

// The source reads with every descriptor taken, then a second later with some free; 0
// when each check holds, else the number of the first that did not.
int ReadShortOfDescriptors(UdevUsbSource& source, const std::string& velto,
                           const std::function<std::string()>& take) {
    rlimit old{};
    if (::getrlimit(RLIMIT_NOFILE, &old) != 0) {
        return 100;
    }
    const rlimit limited{256, old.rlim_max};
    std::vector<Platform::FileDescriptor> held;
    // No path to open: the bed's emulation takes every open below /dev.
    held.emplace_back(::eventfd(0, EFD_CLOEXEC));
    if (!held.front() || ::setrlimit(RLIMIT_NOFILE, &limited) != 0) {
        return 101;
    }
    for (int fd; (fd = ::fcntl(held.front().get(), F_DUPFD_CLOEXEC, 0)) >= 0;) {
        held.emplace_back(fd);
    }
    source.readEvents(0.5);
    held.clear();
    const bool checks[] = {
        take().empty(),
        !source.state(velto),
        source.nextDeadline() == 1.5,
        (source.runDue(1.49), take().empty()),
        (source.runDue(1.5), take() == "a0 "),
        source.nextDeadline() == std::nullopt,
    };
    for (size_t i = 0; i < std::size(checks); ++i) {
        if (!checks[i]) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

TEST_F(UdevUsbSourceTimes, ADeviceReadShortOfDescriptorsIsReadAgainASecondLater) {
    plug();
    bindAudio();
    // In a child: the bed's emulation thread, left behind here, needs descriptors of its
    // own while the source has none.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::_Exit(ReadShortOfDescriptors(fSource, velto(), [this] { return take(); }));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed";
}

} // namespace
