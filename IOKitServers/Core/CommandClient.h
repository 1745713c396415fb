#pragma once

// The client half of a server's command line: a command sent to the server at a socket
// (Op::Command), the server's output and errors printed, its exit status returned. Both
// servers' programs run their client commands through it, so either speaks to either.

#include <string>
#include <vector>

namespace IOKitServer {

class CommandClient {
public:
    // The server could not be reached or did not answer.
    static constexpr int kUnreachable = 3;

    // `program` names the messages' sender.
    static int run(const std::string& program, const std::string& socketPath,
                   const std::vector<std::string>& arguments);
};

} // namespace IOKitServer
