/*
 * Sends one command line to a server as a single request and replays the answer locally: output to
 * stdout, errors to stderr, status as the return value. Failing to connect and getting a failed
 * reply both end in kUnreachable.
 */
#include "CommandClient.h"

#include <IOKit/IOReturn.h>
#include <IOKit/protocol/ServerChannel.h>

#include <cstdio>

namespace IOKitServer {

int CommandClient::run(const std::string& program, const std::string& socketPath,
                       const std::vector<std::string>& arguments) {
    ServerChannel channel;
    if (const auto connected = channel.connect(socketPath); !connected) {
        std::fprintf(stderr, "%s: cannot reach the server at %s: %s\n", program.c_str(),
                     socketPath.c_str(), connected.error().message().c_str());
        return kUnreachable;
    }
    auto request = ServerChannel::request(Op::Command, 0);
    // The count goes first so that the reader knows how many strings follow: two arguments travel
    // as 2, then the two strings.
    request.put<uint32_t>(static_cast<uint32_t>(arguments.size()));
    for (const auto& argument : arguments) {
        request.putString(argument);
    }
    auto reply = channel.call(request);
    if (reply.status != kIOReturnSuccess) {
        std::fprintf(stderr, "%s: the server at %s did not answer\n", program.c_str(),
                     socketPath.c_str());
        return kUnreachable;
    }
    const auto status = static_cast<int>(reply.fields.get<uint32_t>());
    // Fields are read in the order status, output, errors; swapping these reads would swap the
    // streams.
    const std::string output = reply.fields.getString();
    const std::string errors = reply.fields.getString();
    std::fputs(output.c_str(), stdout);
    std::fputs(errors.c_str(), stderr);
    return status;
}

} // namespace IOKitServer
