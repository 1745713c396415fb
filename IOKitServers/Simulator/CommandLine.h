#pragma once

// The commands of `iokit-sim` other than `serve`: parsed in the command's own process
// (so that a wrong command fails with status 2 even without a simulator) and executed
// inside the simulator. Exit statuses: 0 done, 1 unknown device id, 2 wrong command or
// argument, 4 an `await` that timed out (3, the simulator not reachable, is the command's
// own).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace IOKitServer {

class Simulator;

class CommandLine {
public:
    // What `await` waits for: `count` successful calls with `selector` in the driver's
    // call log. The simulator answers once they are there (exit 0, the count on standard
    // output) or when `timeout` seconds have passed (exit 4).
    struct Await {
        uint32_t device = 0;
        uint32_t selector = 0;
        size_t count = 1;
        double timeout = 5;
    };
    static constexpr int kTimedOut = 4;

    struct Result {
        int exitStatus = 0;
        std::string output;
        std::string errors;
    };

    // Checks the arguments without running them.
    static Result validate(const std::vector<std::string>& arguments);
    // An `await` leaves what it waits for in `await` (when given) for the simulator to
    // answer.
    static Result execute(Simulator& simulator, const std::vector<std::string>& arguments,
                          std::optional<Await>* await = nullptr);

    static std::string usage();

private:
    static Result run(Simulator* simulator, const std::vector<std::string>& arguments,
                      std::optional<Await>* awaited);
};

} // namespace IOKitServer
