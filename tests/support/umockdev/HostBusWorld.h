#pragma once

// The real bus under umockdev for a test: a test bed with bus 1's root hub, one USB
// audio interface below it (a Velto unless the test changes `device`; behind an
// external hub after `addHub`), its ALSA control node and usbfs node answered by the
// test's emulations, and `iokit-host` running inside the bed on a private socket
// (IOKIT_SOCKET is set for the test's own processes, so the daemon and the pane
// started from it reach that server). Uevents come in the kernel's order for the USB
// audio driver: the device, its interfaces, the card and its control node, then the
// interfaces' binds.
//
//     TestSupport::HostBusWorld bus;
//     bus.plug("snd-usb-audio");          // appears with its card; uevents sent
//     ASSERT_TRUE(bus.startHost());
//     ... start VeltoDaemon ...
//     EXPECT_TRUE(bus.card().waitForValues("PCM Playback Volume", {192, 128}, 10000));
//
// The program is $VELTO_BUILD_DIR/IOKitServers/Host/iokit-host.

#include "AlsaControlEmulation.h"
#include "ChildProcess.h"
#include "SocketAnswers.h"
#include "UmockdevTestbed.h"
#include "UsbAudioSysfs.h"
#include "UsbHubSysfs.h"
#include "UsbfsEmulation.h"

#include <IOKit/protocol/ServerChannel.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <utility>
#include <vector>

namespace TestSupport {

class HostBusWorld {
public:
    explicit HostBusWorld(
        std::vector<AlsaControlEmulation::Control> controls = AlsaControlEmulation::veltoControls())
        : fCard(std::move(controls)) {
        char folder[] = "/tmp/iokit-host-test-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        fFolder = folder;
        fSocket = fFolder + "/socket";
        ::setenv("IOKIT_SOCKET", fSocket.c_str(), 1);
        fBed.add(fRootHub.device());
    }
    ~HostBusWorld() {
        stopHost();
        std::error_code ignored;
        std::filesystem::remove_all(fFolder, ignored);
    }
    HostBusWorld(const HostBusWorld&) = delete;
    HostBusWorld& operator=(const HostBusWorld&) = delete;

    UsbAudioSysfs device;

    UmockdevTestbed& bed() { return fBed; }
    const UsbHubSysfs& rootHub() const { return fRootHub; }
    AlsaControlEmulation& card() { return fCard; }
    UsbfsEmulation& usbfs() { return fUsbfs; }
    ChildProcess& host() { return fHost; }
    const std::string& socketPath() const { return fSocket; }

    static std::string program() {
        const char* build = std::getenv("VELTO_BUILD_DIR");
        return std::string(build != nullptr ? build : ".") + "/IOKitServers/Host/iokit-host";
    }

    // An external hub on `port` of the root hub, with the device moved to `devicePort`
    // below it (before it is plugged).
    UsbHubSysfs addHub(const std::string& port, const std::string& devicePort) {
        const UsbHubSysfs hub = fRootHub.hubOnPort(port, 5);
        fBed.add(hub.device());
        uevent(hub.syspath(), "add");
        device.parent = hub.syspath();
        device.ports = hub.portPath(devicePort);
        return hub;
    }

    // The device appears: under `driver` (empty: none bound yet), with its card when the
    // driver is the USB audio driver and `withCard` holds.
    // A device that comes back gets a new device number and card number, as the kernel
    // gives them (and umockdev 0.17 cannot make a removed node again).
    void plug(const std::string& driver, bool withCard = true) {
        if (fPluggedBefore) {
            ++device.devnum;
            ++device.cardNumber;
        }
        fPluggedBefore = true;
        fBed.add(device.device());
        fBed.add(device.interfaces(""));
        fBed.attachIoctl(device.usbNode(), fUsbfs.handler());
        fPlugged = true;
        uevent(device.syspath(), "add");
        for (int number = 0; number < 2; ++number) {
            uevent(device.interfacePath(number), "add");
        }
        if (!driver.empty()) {
            bind(driver, withCard);
        }
        uevent(device.syspath(), "bind");
    }
    // The kernel binds `driver` to the interfaces of a device: the USB audio driver makes
    // its card while it probes, before the interfaces' binds.
    void bind(const std::string& driver, bool withCard = true) {
        if (driver == "snd-usb-audio" && withCard) {
            addCard();
        }
        for (int number = 0; number < 2; ++number) {
            fBed.setLink(device.interfacePath(number), "driver",
                         "../../../../../../bus/usb/drivers/" + driver);
            uevent(device.interfacePath(number), "bind");
        }
    }
    // The interfaces' driver lets go of them (and the USB audio driver of its card).
    void unbind() {
        removeCard();
        for (int number = 0; number < 2; ++number) {
            fBed.removeLink(device.interfacePath(number), "driver");
            uevent(device.interfacePath(number), "unbind");
        }
    }
    // The USB audio driver is unloaded and loaded again: the card goes, and the driver
    // makes a new one under the next number. `nodeAnswersLate`: the new card's control
    // node answers only after answerCardNode().
    void reloadAudioDriver(bool nodeAnswersLate = false) {
        unbind();
        ++device.cardNumber;
        fNodeAnswersLate = nodeAnswersLate;
        bind("snd-usb-audio");
        fNodeAnswersLate = false;
    }
    // The card's control node starts answering, with a "change" uevent unless `announced`
    // is false (a node that just starts to open, as one short of descriptors does).
    void answerCardNode(bool announced = true) {
        if (fHasCard && !fCardAttached) {
            fBed.attachIoctl(device.controlNode(), fCard.handler());
            fCard.servePoll(fBed.deviceDescriptor(device.controlNode()));
            fCardAttached = true;
            if (announced) {
                uevent(controlPath(), "change");
            }
        }
    }
    // The device leaves the bus, with its card.
    void unplug() {
        if (!fPlugged) {
            return;
        }
        removeCard();
        uevent(device.syspath(), "remove");
        fBed.detachIoctl(device.usbNode());
        fBed.remove(device.syspath());
        fBed.removeNode(device.usbNode());
        fPlugged = false;
    }

    // Sends one uevent. umockdev hands uevents to the host on a datagram socket that
    // holds ten (net.unix.max_dgram_qlen) and ends the test when it is full, and the
    // kernel's order makes bursts longer than that: every few uevents, the test waits
    // until the host has read them. A request that the host answers shows it: the host
    // looks at its udev monitor before its clients, and the uevents sent before the
    // request were there when the request was.
    void uevent(const std::string& syspath, const std::string& action) {
        if (fUnreadUevents >= kUeventsBetweenReads && fHost.running()) {
            // Over one connection kept for it: a new one would take one of the server's
            // descriptors, which a test may have left it too few of.
            if (fPacing && fPacing->isConnected()) {
                (void)devices(*fPacing);
            }
            fUnreadUevents = 0;
        }
        fBed.uevent(syspath, action);
        ++fUnreadUevents;
    }

    // Asks `devices()` until `accept` takes what it shows; false at the deadline.
    template <typename Accept> bool waitForDevices(Accept accept, int timeoutMilliseconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        while (!accept(devices())) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Starts iokit-host inside the bed and waits until its socket answers.
    bool startHost(const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv{program(), "--socket", fSocket};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The test runs under umockdev's preload (PreloadedMain.cpp) with the bed's
        // UMOCKDEV_DIR, and the host inherits both.
        if (!fHost.start(argv)) {
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!answers()) {
            if (!fHost.running() || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fPacing.emplace();
        return !fPacing->connect(fSocket).isError();
    }
    bool stopHost() {
        fPacing.reset();
        if (!fHost.running()) {
            return false;
        }
        fHost.signal(SIGTERM);
        return fHost.exitedWith(0, std::chrono::seconds(10));
    }

    // `iokit-sim devices` against the host: one line per USB device it serves.
    std::string devices() {
        IOKitServer::ServerChannel channel;
        if (!channel.connect(fSocket)) {
            return {};
        }
        return devices(channel);
    }
    // The same over a connection already made.
    static std::string devices(IOKitServer::ServerChannel& channel) {
        auto request = IOKitServer::ServerChannel::request(IOKitServer::Op::Command, 0);
        request.put<uint32_t>(1);
        request.putString("devices");
        auto reply = channel.call(request);
        if (reply.status != 0 || reply.fields.get<uint32_t>() != 0) {
            return {};
        }
        return reply.fields.getString();
    }

private:
    void addCard() {
        fCard.reconnect();
        fBed.add(device.soundCard());
        fHasCard = true;
        if (!fNodeAnswersLate) {
            fBed.attachIoctl(device.controlNode(), fCard.handler());
            fCard.servePoll(fBed.deviceDescriptor(device.controlNode()));
            fCardAttached = true;
        }
        uevent(device.cardPath(), "add");
        uevent(controlPath(), "add");
    }
    void removeCard() {
        if (fHasCard) {
            uevent(controlPath(), "remove");
            uevent(device.cardPath(), "remove");
        }
        if (fCardAttached) {
            fCard.disconnect();
            fBed.detachIoctl(device.controlNode());
            fCardAttached = false;
        }
        if (fHasCard) {
            fBed.remove(controlPath());
            fBed.remove(device.cardPath());
            fBed.removeNode(device.controlNode());
            fHasCard = false;
        }
    }
    std::string controlPath() const {
        return device.cardPath() + "/controlC" + std::to_string(device.cardNumber);
    }

    bool answers() const { return SocketAnswers(fSocket); }

    static constexpr int kUeventsBetweenReads = 4;

    UmockdevTestbed fBed;
    UsbHubSysfs fRootHub;
    AlsaControlEmulation fCard;
    UsbfsEmulation fUsbfs;
    ChildProcess fHost;
    std::string fFolder;
    std::string fSocket;
    bool fPlugged = false;
    bool fCardAttached = false;
    bool fHasCard = false;
    bool fPluggedBefore = false;
    int fUnreadUevents = 0;
    std::optional<IOKitServer::ServerChannel> fPacing;
    bool fNodeAnswersLate = false;
};

} // namespace TestSupport
