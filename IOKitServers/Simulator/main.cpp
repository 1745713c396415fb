// iokit-sim: runs the simulated I/O Kit world (`serve`) or drives a running one.

#include "CommandClient.h"
#include "CommandLine.h"
#include "Simulator.h"
#include "StopSignals.h"
#include "SystemdNotifier.h"

#include <IOKit/protocol/ServerChannel.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Takes "--socket PATH" out of the arguments; false when PATH is missing.
bool takeSocket(std::vector<std::string>& arguments, std::string& path) {
    // Removes the first --socket and its value wherever they stand, so the subcommand ends up
    // first. Without the option, path keeps the caller's default; a second --socket stays in the
    // list, and serve rejects it.
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--socket") {
            if (i + 1 >= arguments.size()) {
                return false;
            }
            path = arguments[i + 1];
            arguments.erase(arguments.begin() + static_cast<long>(i),
                            arguments.begin() + static_cast<long>(i) + 2);
            return true;
        }
    }
    return true;
}

int serve(const std::vector<std::string>& arguments, const std::string& path) {
    if (!arguments.empty()) {
        std::fprintf(stderr, "iokit-sim: serve takes only --socket PATH\n%s",
                     IOKitServer::CommandLine::usage().c_str());
        return 2;
    }
    // Declared before signals, so it is destroyed after the object that was built on it.
    IOKitServer::Simulator simulator;
    // Before the socket is there: whoever sees it may already send a stop, which run()
    // then takes at once.
    const IOKitServer::StopSignals signals(simulator);
    // Failures while running exit with 1, wrong arguments with 2.
    if (const auto listening = simulator.listen(path); !listening) {
        std::fprintf(stderr, "iokit-sim: %s\n", listening.error().message().c_str());
        return 1;
    }
    (void)IOKitServer::SystemdNotifier::notifyReady();
    // Readiness is announced only after listen has succeeded, so a client started on that notice
    // finds the socket listening.
    if (const auto served = simulator.run(); !served) {
        std::fprintf(stderr, "iokit-sim: %s\n", served.error().message().c_str());
        return 1;
    }
    return 0;
}

// Validates the arguments locally first, so a malformed command prints its errors and exits before
// the client is run at all.
int command(const std::vector<std::string>& arguments, const std::string& path) {
    const auto checked = IOKitServer::CommandLine::validate(arguments);
    if (checked.exitStatus != 0) {
        std::fputs(checked.errors.c_str(), stderr);
        return checked.exitStatus;
    }
    return IOKitServer::CommandClient::run("iokit-sim", path, arguments);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The default path; takeSocket overwrites it when the option is given.
    std::string path = IOKitServer::ServerChannel::socketPath();
    if (!takeSocket(arguments, path)) {
        std::fprintf(stderr, "iokit-sim: --socket needs a path\n%s",
                     IOKitServer::CommandLine::usage().c_str());
        return 2;
    }
    // Help is looked for only as the first argument, after --socket has been taken out, so
    // "--socket PATH help" works too.
    if (!arguments.empty() &&
        (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help")) {
        std::fputs(IOKitServer::CommandLine::usage().c_str(), stdout);
        return 0;
    }
    if (!arguments.empty() && arguments[0] == "serve") {
        return serve(std::vector<std::string>(arguments.begin() + 1, arguments.end()), path);
    }
    // An empty argument list also ends up here and is left for validate to judge.
    return command(arguments, path);
}
