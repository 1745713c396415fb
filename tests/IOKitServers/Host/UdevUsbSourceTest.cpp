// The USB devices as the source reads them from udev inside a umockdev test bed, here
// for what only the source itself shows: a monitor that overflowed (ENOBUFS) lost the
// uevents of devices that came and went, and the source looks at the whole bus again.

#include "UdevUsbSource.h"
#include "UmockdevTestbed.h"
#include "UsbAudioSysfs.h"
#include "UsbHubSysfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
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

} // namespace
