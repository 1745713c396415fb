#pragma once

// The real bus under umockdev for a test: a test bed with one USB audio interface (a
// Velto unless the test changes `device`), its ALSA control node and usbfs node answered
// by the test's emulations, and `iokit-host` running inside the bed on a private socket
// (IOKIT_SOCKET is set for the test's own processes, so the daemon and the pane
// started from it reach that server).
//
//     TestSupport::HostBusWorld bus;
//     bus.plug("snd-usb-audio");          // appears with its card; uevents sent
//     ASSERT_TRUE(bus.startHost());
//     ... start VeltoDaemon ...
//     EXPECT_TRUE(bus.card().waitForValues("PCM Playback Volume", {192, 128}, 10000));
//
// The program is $VELTO_BUILD_DIR/Simulator/Host/iokit-host.

#include "AlsaControlEmulation.h"
#include "ChildProcess.h"
#include "SocketAnswers.h"
#include "UmockdevTestbed.h"
#include "UsbAudioSysfs.h"
#include "UsbfsEmulation.h"

#include <IOKit/sim/SimulatorChannel.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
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
    AlsaControlEmulation& card() { return fCard; }
    UsbfsEmulation& usbfs() { return fUsbfs; }
    ChildProcess& host() { return fHost; }
    const std::string& socketPath() const { return fSocket; }

    static std::string program() {
        const char* build = std::getenv("VELTO_BUILD_DIR");
        return std::string(build != nullptr ? build : ".") + "/Simulator/Host/iokit-host";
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
        fBed.add(device.interfaces(driver));
        fBed.attachIoctl(device.usbNode(), fUsbfs.handler());
        fPlugged = true;
        fBed.uevent(device.syspath(), "add");
        for (int number = 0; number < 2; ++number) {
            fBed.uevent(device.interfacePath(number), "add");
        }
        if (driver == "snd-usb-audio" && withCard) {
            addCard();
        }
    }
    // The kernel binds `driver` to the interfaces of a device that appeared without one.
    void bind(const std::string& driver) {
        for (int number = 0; number < 2; ++number) {
            fBed.setLink(device.interfacePath(number), "driver",
                         "../../../../../../bus/usb/drivers/" + driver);
            fBed.uevent(device.interfacePath(number), "bind");
        }
        if (driver == "snd-usb-audio") {
            addCard();
        }
    }
    // The device leaves the bus, with its card.
    void unplug() {
        if (!fPlugged) {
            return;
        }
        fBed.uevent(device.syspath(), "remove");
        if (fCardAttached) {
            fCard.disconnect();
            fBed.detachIoctl(device.controlNode());
            fCardAttached = false;
        }
        fBed.detachIoctl(device.usbNode());
        if (fHasCard) {
            fBed.remove(device.cardPath() + "/controlC" + std::to_string(device.cardNumber));
            fBed.remove(device.cardPath());
            fBed.removeNode(device.controlNode());
            fHasCard = false;
        }
        fBed.remove(device.syspath());
        fBed.removeNode(device.usbNode());
        fPlugged = false;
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
        return true;
    }
    bool stopHost() {
        if (!fHost.running()) {
            return false;
        }
        fHost.signal(SIGTERM);
        return fHost.exitedWith(0, std::chrono::seconds(10));
    }

    // `iokit-sim devices` against the host: one line per USB device it serves.
    std::string devices() {
        IOKitSim::SimulatorChannel channel;
        std::string error;
        if (!channel.connect(fSocket, error)) {
            return {};
        }
        auto request = IOKitSim::SimulatorChannel::request(IOKitSim::Op::Command, 0);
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
        fBed.attachIoctl(device.controlNode(), fCard.handler());
        fCard.servePoll(fBed.deviceDescriptor(device.controlNode()));
        fCardAttached = true;
        fBed.uevent(device.cardPath(), "add");
        fBed.uevent(device.cardPath() + "/controlC" + std::to_string(device.cardNumber), "add");
    }

    bool answers() const { return SocketAnswers(fSocket); }

    UmockdevTestbed fBed;
    AlsaControlEmulation fCard;
    UsbfsEmulation fUsbfs;
    ChildProcess fHost;
    std::string fFolder;
    std::string fSocket;
    bool fPlugged = false;
    bool fCardAttached = false;
    bool fHasCard = false;
    bool fPluggedBefore = false;
};

} // namespace TestSupport
