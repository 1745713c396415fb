// iokit-host: serves the I/O Kit protocol over the machine's real USB bus (udev), the
// Velto's ALSA controls and usbfs, on the socket that iokit-sim would use.
//
//     iokit-host [--socket PATH] [--count-as-velto VVVV:PPPP]...

#include "HostWorld.h"
#include "SystemdNotifier.h"

#include <IOKit/sim/SimulatorChannel.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <syslog.h>
#include <vector>

namespace {

// Set only while the world in main is started and not yet finished, so that the signal handler has
// an object to reach.
IOKitSim::HostWorld* gWorld = nullptr;

void stopOnSignal(int) {
    if (gWorld != nullptr) {
        gWorld->requestStop();
    }
}

constexpr const char* kUsage =
    "usage: iokit-host [--socket PATH] [--count-as-velto VVVV:PPPP]...\n"
    "  Serves the USB bus of this machine (udev, ALSA, usbfs) as iokit-sim serves its\n"
    "  simulated one. --count-as-velto makes another USB audio interface, given by its\n"
    "  vendor and product numbers in hexadecimal, count as a Velto.\n";

// Splits the text at its first colon and reads both halves as hexadecimal. "1235:0a" gives 0x1235
// and 0x000a. Each half has one to four characters, which keeps the value within 16 bits;
// "12345:1" is refused because its colon stands at position 5.
bool parseIDs(const std::string& text, std::pair<uint16_t, uint16_t>& ids) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || colon > 4 ||
        text.size() - colon - 1 > 4) {
        return false;
    }
    char* end = nullptr;
    const unsigned long vendor = std::strtoul(text.substr(0, colon).c_str(), &end, 16);
    // strtoul stops at the first character that is not a hexadecimal digit, so "12g4" leaves end
    // on the g and is refused.
    if (*end != '\0') {
        return false;
    }
    const unsigned long product = std::strtoul(text.substr(colon + 1).c_str(), &end, 16);
    if (*end != '\0') {
        return false;
    }
    ids = {static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
    return true;
}

// A repeated --socket overrides the one before, while --count-as-velto adds up. On false, path and
// options may already hold what came earlier on the line.
bool parse(int argc, char** argv, std::string& path, IOKitSim::HostWorld::Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--socket" || argument == "--count-as-velto") && i + 1 >= argc) {
            return false;
        }
        if (argument == "--socket") {
            path = argv[++i];
        } else if (argument == "--count-as-velto") {
            std::pair<uint16_t, uint16_t> ids;
            if (!parseIDs(argv[++i], ids)) {
                return false;
            }
            options.countAsVelto.push_back(ids);
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string path = IOKitSim::SimulatorChannel::socketPath();
    IOKitSim::HostWorld::Options options;
    // Help is honoured only as the sole argument; next to others it reaches parse and is refused
    // with exit status 2.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!parse(argc, argv, path, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // With SIGPIPE ignored, writing to a client that has closed its end fails with an error
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // What the server meets on the bus goes to the system log, and to standard error for
    // whoever runs it by hand.
    openlog("iokit-host", LOG_PERROR, LOG_DAEMON);
    IOKitSim::HostWorld world(std::move(options));
    std::string error;
    if (!world.start(path, error)) {
        std::fprintf(stderr, "iokit-host: %s\n", error.c_str());
        return 1;
    }
    // The pointer is set before the handlers are installed, so a signal they catch finds the
    // world. Readiness is announced only after that, when the socket is already being served.
    gWorld = &world;
    struct sigaction action {};
    action.sa_handler = stopOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    IOKitSim::SystemdNotifier::notifyReady();
    world.run();
    gWorld = nullptr;
    return 0;
}
