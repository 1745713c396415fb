// iokit-host: serves the I/O Kit protocol over the machine's real USB bus (udev), the
// Velto's ALSA controls and usbfs, on the socket that iokit-sim would use; or, given one
// of the read-only commands, asks the server at that socket, as iokit-sim's commands do.
//
//     iokit-host [--socket PATH] [--count-as-velto VVVV:PPPP]... [--settle-time SECONDS]
//     iokit-host registry|devices|device|await ... [--socket PATH]

#include "CommandClient.h"
#include "HostWorld.h"
#include "StopSignals.h"
#include "SystemdNotifier.h"

#include <IOKit/protocol/ServerChannel.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: iokit-host [--socket PATH] [--count-as-velto VVVV:PPPP]... [--settle-time SECONDS]\n"
    "  Serves the USB bus of this machine (udev, ALSA, usbfs) to the I/O Kit clients\n"
    "  (the daemon, the pane). --count-as-velto makes another USB audio interface,\n"
    "  given by its vendor and product numbers in hexadecimal, count as a Velto.\n"
    "  --settle-time is how long a device whose drivers are not all bound yet is\n"
    "  waited for (2 seconds).\n"
    "usage: iokit-host registry [--json] | devices [--json] | device ID [--json]\n"
    "       iokit-host await ID SELECTOR [COUNT] [--timeout SECONDS]\n"
    "  Asks the server that runs (either one) and prints its answer. Each takes\n"
    "  --socket PATH (default: $IOKIT_SOCKET, else /run/iokit/socket).\n";

bool isClientCommand(const std::string& word) {
    return word == "registry" || word == "devices" || word == "device" || word == "await";
}

// A client command's arguments without "--socket PATH"; false when PATH is missing.
bool takeSocket(std::vector<std::string>& arguments, std::string& path) {
    const auto it = std::find(arguments.begin(), arguments.end(), "--socket");
    if (it == arguments.end()) {
        return true;
    }
    if (it + 1 == arguments.end()) {
        return false;
    }
    path = *(it + 1);
    arguments.erase(it, it + 2);
    return true;
}

// One hexadecimal number of at most four digits, all of `text`.
bool parseHex16(const std::string& text, uint16_t& value) {
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c) != 0; })) {
        return false;
    }
    value = static_cast<uint16_t>(std::stoul(text, nullptr, 16));
    return true;
}

bool parseIDs(const std::string& text, std::pair<uint16_t, uint16_t>& ids) {
    const size_t colon = text.find(':');
    return colon != std::string::npos && parseHex16(text.substr(0, colon), ids.first) &&
           parseHex16(text.substr(colon + 1), ids.second);
}

// A number of seconds, 0 to a day, all of `text`.
bool parseSeconds(const std::string& text, double& seconds) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || errno != 0 || *end != '\0' || !(value >= 0 && value <= 86400)) {
        return false;
    }
    seconds = value;
    return true;
}

bool parse(int argc, char** argv, std::string& path, IOKitServer::HostWorld::Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--socket" || argument == "--count-as-velto" ||
             argument == "--settle-time") &&
            i + 1 >= argc) {
            return false;
        }
        if (argument == "--socket") {
            path = argv[++i];
        } else if (argument == "--settle-time") {
            if (!parseSeconds(argv[++i], options.settleSeconds)) {
                return false;
            }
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
    std::string path = IOKitServer::ServerChannel::socketPath();
    IOKitServer::HostWorld::Options options;
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc >= 2 && isClientCommand(argv[1])) {
        std::vector<std::string> arguments(argv + 1, argv + argc);
        if (!takeSocket(arguments, path)) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        return IOKitServer::CommandClient::run("iokit-host", path, arguments);
    }
    if (!parse(argc, argv, path, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // What the server meets on the bus goes to the system log, and to standard error for
    // whoever runs it by hand.
    openlog("iokit-host", LOG_PERROR, LOG_DAEMON);
    IOKitServer::HostWorld world(std::move(options));
    // Before the socket is there: whoever sees it may already send a stop, which run()
    // then takes at once.
    const IOKitServer::StopSignals signals(world);
    if (const auto started = world.start(path); !started) {
        std::fprintf(stderr, "iokit-host: %s\n", started.error().message().c_str());
        return 1;
    }
    (void)IOKitServer::SystemdNotifier::notifyReady();
    // A failure exit, so that systemd's Restart=on-failure starts the server again.
    if (const auto served = world.run(); !served) {
        syslog(LOG_ERR, "%s", served.error().message().c_str());
        return 1;
    }
    return 0;
}
