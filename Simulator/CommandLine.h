#pragma once

// The commands of `iokit-sim` other than `serve`: parsed in the command's own process
// (so that a wrong command fails with status 2 even without a simulator) and executed
// inside the simulator. Exit statuses: 0 done, 1 unknown device id, 2 wrong command or
// argument.

#include <string>
#include <vector>

namespace IOKitSim {

class Simulator;

class CommandLine {
public:
    struct Result {
        int exitStatus = 0;
        std::string output;
        std::string errors;
    };

    // Checks the arguments without running them.
    static Result validate(const std::vector<std::string>& arguments);
    static Result execute(Simulator& simulator, const std::vector<std::string>& arguments);

    static std::string usage();

private:
    static Result run(Simulator* simulator, const std::vector<std::string>& arguments);
};

} // namespace IOKitSim
